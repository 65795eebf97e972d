#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvelin {

class RunHost;

// What the undo found for one file it was to put back.
enum class UndoResult {
  kPutBack,        // moved from its target back to its source
  kWouldPutBack,   // dry run: every check passed, nothing was moved
  kAlreadyBack,    // the file is at its source and not at its target: never moved, or put
                   // back by an undo that was stopped before it said so
  kTargetChanged,  // the file at the target is not the one moved (content or identity)
  kTargetGone,     // nothing at the target, and the file is not at its source either
  kSourceTaken,    // something else has the source's name now
  kLinkOnPath,     // a folder on the way to the target or the source is a symbolic link now
  kFailed,         // the move back was refused
};

// Told about each file the undo takes up, in the order it takes them.
class UndoObserver {
 public:
  virtual ~UndoObserver() = default;
  virtual void Undone(const std::string& /*source*/, const std::string& /*target*/,
                      UndoResult /*result*/) {}
};

struct UndoOptions {
  bool dry_run = false;              // every check, nothing moved, removed or written
  UndoObserver* observer = nullptr;  // nullptr: nobody is told
};

struct UndoSummary {
  std::size_t put_back = 0;  // put back now (or would be, in a dry run)
  std::size_t already = 0;   // found back already
  std::size_t left = 0;      // could not be put back: the conflicts
  std::size_t folders_removed = 0;
  bool was_undone = false;  // an earlier undo had put every file back: nothing was done
};

// Puts back the files an identification run moved, as its journal tells: newest first, each
// from its target to its source, only when the file at the target is a regular file that is
// still the one moved (device, inode, size and modification time as recorded; else its size
// and CRC-32) and nothing has the source's name; it makes missing source folders. The input
// and the destination are taken as the user named them; every folder below them is reached
// without following a symbolic link, and a file goes back by a rename between the two
// folders as they were opened (the run's own loss-free move, MoveFileNoReplace, where a
// rename cannot do it). A file whose move was stopped half-way is found at both places (also
// as one file under both names) or at one, and is put right either way. Then the folders the
// run made are removed where they are empty folders still. Each conflict is one message
// (ShowMessage); each file's turn a status text, inside the run frame. The files put back
// are written to the journal in groups, each once the moves it tells of are durable, and the
// end of the undo too, so that a stopped undo can be run again and an undo of a journal
// already undone does nothing but say so (kAlreadyUndoneMessage).
// Throws Error, before anything is changed, when the journal cannot be read, is no journal,
// is not the user's own (another's file, or one others may write), names a path its run
// cannot have made (StrayPath), or is held by a run or undo that is still writing it; and
// when the journal cannot be written.
UndoSummary UndoJournal(const std::string& journal_path, RunHost& host,
                        const UndoOptions& options = {});

// The messages of the undo; the path follows the ones ending in a blank.
inline constexpr std::string_view kTargetChangedMessage =
    "Файл изменён после переноса, не возвращён!(Error) ";
inline constexpr std::string_view kTargetGoneMessage = "Файл не найден, не возвращён!(Error) ";
inline constexpr std::string_view kAlreadyUndoneMessage =
    "Файлы этого запуска уже возвращены, делать нечего ";
inline constexpr std::string_view kJournalBusyMessage =
    "Журнал ещё пишется другим запуском, отмена невозможна: ";
inline constexpr std::string_view kNotAJournalMessage = "Это не журнал запуска: ";
inline constexpr std::string_view kJournalNotPrivateMessage =
    "Журнал чужой или открыт другим на запись, отмена невозможна: ";
inline constexpr std::string_view kStrayPathMessage =
    "Журнал называет путь вне папок своего запуска, отмена невозможна: ";
inline constexpr std::string_view kLinkOnPathMessage =
    "На пути к файлу символьная ссылка, файл не возвращён!(Error) ";
inline constexpr std::string_view kNoRunToUndoMessage =
    "Нет запуска, файлы которого можно вернуть ";
// The question before the files of the last run are put back.
std::string UndoQuestion(std::size_t count);
// The status prefix of each file's turn: "Отмена- <i>/<n> Работа с файлом <target>".
inline constexpr std::string_view kUndoStatusPrefix = "Отмена- ";

}  // namespace morvelin
