#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvelin {

// The file a run writes its journal into, line by line, as it goes. It is preallocated in
// large pieces and mapped into memory, so that appending a line is a copy with no system
// call: a line is in the file (the kernel's page cache holds it) the moment Append returns,
// however the process dies after. Sync makes what was appended durable on the disk too; a
// run calls it once for a group of lines, not per line. SyncSoon starts the same on the
// file's own thread and returns at once, so that a run can go on with work whose lines are
// durable already while the disk takes the next ones; MakeDurable waits for what it needs.
// Until Close the file ends in the zero bytes of the unused room, which readers take as its
// end. While it is open, the file holds a write lock (open-file-description lock on its whole
// length), so that an undo can tell a journal still being written from a finished or killed
// one.
class JournalFile {
 public:
  // Creates path, which must not exist yet (O_EXCL), with mode 0600. nullptr when path
  // exists; throws Error (kCannotCreate + path + reason) for any other failure.
  static std::unique_ptr<JournalFile> CreateNew(const std::string& path);
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  ~JournalFile();

  // Appends the bytes; throws Error (kCannotWrite + path + reason) when no room can be had.
  void Append(std::string_view bytes);
  // The bytes appended so far.
  std::size_t Length() const { return length_; }
  // Makes everything appended so far durable. Throws Error when the system refuses (also when
  // a sync SyncSoon started was refused).
  void Sync() { MakeDurable(length_); }
  // Makes the first length bytes durable: returns at once when they are, waits for the sync
  // under way when it covers them, and else syncs what was appended on this thread. Throws
  // Error as Sync.
  void MakeDurable(std::size_t length);
  // Starts making everything appended so far durable on the file's own thread, unless a
  // sync is under way (or nothing is left to sync): true when one was started. A refusal is
  // thrown by the next MakeDurable, Sync or Close.
  bool SyncSoon();
  // Whether a sync SyncSoon started has not been waited for yet.
  bool SyncUnderWay() const { return under_way_; }
  // Whether the first length bytes are durable, without waiting: a sync SyncSoon started
  // that has ended is taken (its refusal thrown, as MakeDurable), one still under way is not
  // waited for.
  bool Durable(std::size_t length);
  // Syncs, cuts the file to what was appended and closes it. Throws Error when the system
  // refuses. The destructor does the same, ignoring errors.
  void Close();

 private:
  struct Background;
  JournalFile(int fd, std::string path);
  void Grow(std::size_t needed);
  void Release() noexcept;
  // Waits for the sync under way, if any, and takes its result: durable_ moves on, or the
  // refusal is thrown.
  void FinishUnderWay();
  // The sync to length is done (error: its errno, or 0): what follows a sync.
  void Synced(std::size_t length, int error);
  void StopBackground() noexcept;

  int fd_;
  std::string path_;
  char* map_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  std::size_t synced_ = 0;
  std::size_t released_ = 0;  // the mapping's pages below it are given back (Sync)
  bool under_way_ = false;    // a sync of SyncSoon's that nobody has waited for
  std::unique_ptr<Background> background_;
};

// An existing journal opened to read it and to append to it (the undo's own lines), holding
// the same lock as JournalFile. Appends are plain writes, each made durable before it returns.
class JournalAppender {
 public:
  // Opens path and takes the lock. nullptr when another open file holds the lock (a run or
  // an undo is writing it). Throws Error (kCannotOpen + path + reason) when it cannot be
  // opened.
  static std::unique_ptr<JournalAppender> Open(const std::string& path);
  JournalAppender(const JournalAppender&) = delete;
  JournalAppender& operator=(const JournalAppender&) = delete;
  ~JournalAppender();

  // The whole file as it stands. Throws Error (kCannotRead + path + reason).
  std::string ReadAll();
  // Cuts the file to its first length bytes (the unused room, or a cut last line, of a run
  // that was killed). Throws Error (kCannotWrite + path + reason).
  void CutTo(std::size_t length);
  // Appends the bytes at the end and makes them durable. Throws Error as CutTo.
  void AppendDurably(std::string_view bytes);
  // Whether the file opened is a regular file of this process's user that nobody else may
  // write: only such a journal is the user's own record of a run.
  bool IsPrivate() const;

 private:
  JournalAppender(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// The folder the journals live in: $XDG_STATE_HOME/morvelin/journal when XDG_STATE_HOME is
// an absolute path, else ~/.local/state/morvelin/journal ($HOME, else the user database).
// "" when no home folder can be found.
std::string JournalFolderPath();

// Makes folder and its missing parents with mode 0700 (a journal names the user's files), and
// holds it, and for JournalFolderPath() the program's state folder above it too, to the rules
// of MakePrivateFolder (platform/PrivateFolder.h): no symbolic link, the user's own, 0700.
// Throws Error (kCannotCreate + folder + reason) when it is not such a folder afterwards.
void MakePrivateFolders(const std::string& folder);

// The whole content of a journal, also one being written (no share lock is asked for, as
// InputFile would); nullopt when it cannot be read.
std::optional<std::string> ReadJournalText(const std::string& path);

}  // namespace morvelin
