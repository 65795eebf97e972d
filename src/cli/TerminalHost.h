#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runs/frame/RunHost.h"

namespace morvelin {

class Progress;

// Text from files and databases made safe to print on a terminal: control characters
// (C0, DEL, and C1 as UTF-8) become "?", so a name cannot move the cursor or send the
// terminal commands. Everything else is kept.
std::string TerminalSafe(std::string_view text);
// A path in a line of output that is read line by line (a pipe, a file): every byte as it
// is but CR and LF, shown as "?", so that a name holding a line break cannot make a line of
// its own that reads as another entry. The reports keep the exact bytes.
std::string OneLine(std::string_view text);
// TerminalSafe on a terminal, OneLine elsewhere.
std::string Shown(std::string_view text, bool terminal);

// What ends a run that SIGINT or SIGTERM asked to stop.
std::string InterruptedText(int signal_number);

// The window operations of a run, over a terminal: the run's events drive the progress
// display (status texts are not printed), message-box texts go to err as they happen (the
// run goes on), and the chooser either asks on the terminal or takes the first entry, the
// found record. What the run leaves out is one line on err per folder, as it is told:
//   folder not read: <folder>: <the system's reason>
//   name refused: <folder>: <what in the name cannot be written>
// and counted, so that the command can say the run left something out (a folder that does
// not exist, ENOENT, gets its line but leaves nothing out). Once the process was asked to
// stop (platform/Interrupt.h), the next file or phase the run begins throws
// Error(InterruptedText) instead.
class TerminalHost final : public RunHost {
 public:
  // ask: whether the chooser reads the answer from in (prompting on err). When in is not
  // a terminal nothing echoes the answer, so the chooser does, to keep err readable.
  TerminalHost(std::istream& in, std::ostream& err, Progress& progress, bool ask,
               bool in_is_terminal = true);

  void SetNotebookEnabled(bool enabled) override;
  void ShowStatus(std::string_view text) override;
  void ShowMessage(std::string_view text) override;
  // One line: text, then ": " and the reason when there is one; unboxed ones too.
  void ShowFailure(std::string_view text, std::string_view reason, bool boxed) override;
  void ChooserClear() override;
  void ChooserSetFilePath(std::string_view path) override;
  void ChooserAdd(std::string_view name, int tag) override;
  int ChooserCount() const override;
  void ChooserShowModal() override;
  int ChooserChoice() const override;
  int ChooserTag(int entry) const override;
  // The run's events drive the progress display.
  void PhaseBegins(RunPhase phase) override;
  void FilesFound(std::size_t count) override;
  void FilesChosen(const FoundFiles& files, const std::vector<bool>& needed,
                   std::string_view mask) override;
  void FileBegins(std::size_t index, std::size_t total) override;
  void FolderUnreadable(std::string_view folder, int error_number) override;
  void NameRefused(std::string_view folder, std::string_view why) override;
  // A database in another format than the program's own, or with roms left out, is named
  // with what was read of it.
  void DatabasesRead(const std::vector<LoadedDatabase>& databases) override;

  // Hands every status text to tap.
  void SetStatusTap(std::function<void(std::string_view)> tap) { tap_ = std::move(tap); }
  std::size_t MessageCount() const { return messages_; }
  // Folders the run could not read (not counting those that do not exist), and folders
  // whose names it refused, as told.
  std::size_t FoldersNotRead() const { return folders_not_read_; }
  std::size_t NamesRefused() const { return names_refused_; }
  // Whether the run left out folders for either reason.
  bool LeftFoldersOut() const { return folders_not_read_ + names_refused_ > 0; }

 private:
  std::istream& in_;
  std::ostream& err_;
  Progress& progress_;
  bool ask_;
  bool echo_;
  std::size_t messages_ = 0;
  std::size_t folders_not_read_ = 0, names_refused_ = 0;
  std::string file_path_;
  std::vector<std::pair<std::string, int>> entries_;
  int choice_ = -1;
  std::function<void(std::string_view)> tap_;
};

}  // namespace morvelin
