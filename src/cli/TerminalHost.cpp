/*
 * Connects a run to a terminal: events go on to the progress display, while messages and name
 * choices go through err. Output to err calls progress_.Interrupt() first, so that it does not run
 * into a line drawn in place. PhaseBegins and FileBegins are also the points where a pending
 * signal turns into an Error. For a choice the entries are cleared and added, then
 * ChooserShowModal sets the index that ChooserChoice returns and ChooserTag takes.
 */
#include "cli/TerminalHost.h"

#include <cerrno>
#include <charconv>

#include "cli/Progress.h"
#include "core/IdentIndex.h"
#include "core/Utf8.h"
#include "platform/Error.h"
#include "platform/Interrupt.h"
#include "runs/frame/DatabaseText.h"

namespace morvelin {

namespace {

// A run asked to stop (Ctrl+C, SIGTERM) stops where the host hears from it between two files
// or two phases: the file before has its outcome written, the next is not begun.
void StopWhenInterrupted() {
  if (const int signal_number = InterruptSignal(); signal_number != 0)
    throw Error(InterruptedText(signal_number));
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The carriage return is trimmed at the end because std::getline leaves it there when the input
  // has CRLF line ends: "2\r" becomes "2".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    const std::size_t length = Utf8CharAt(text, pos).length;
    if (length == 0) {
      // A stray byte: on a terminal that is not in UTF-8 mode 0x80-0x9F are commands.
      out += '?';
      ++pos;
    } else if (length == 1) {
      // Tabs and line breaks fall under this too, so a text with several lines prints as one.
      out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
      ++pos;
    } else {
      // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte decides: C2 9B becomes
      // "?", C2 A0 (no-break space) is kept. Reading pos + 1 relies on length being at least 2 in
      // this branch.
      const bool c1 = c == 0xC2 && static_cast<unsigned char>(text[pos + 1]) < 0xA0;
      if (c1) {
        out += '?';
      } else {
        out.append(text.substr(pos, length));
      }
      pos += length;
    }
  }
  return out;
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = '?';
  return out;
}

std::string Shown(std::string_view text, bool terminal) {
  return terminal ? TerminalSafe(text) : OneLine(text);
}

std::string InterruptedText(int signal_number) {
  const std::string_view signal = InterruptSignalName(signal_number);
  const std::string name = signal == "SIGINT" ? "SIGINT (Ctrl+C)"
                           : signal.empty()   ? "a signal"
                                              : std::string(signal);
  return "stopped by " + name +
         ": the files before are done, the file in hand finished its step, the rest are untouched";
}

TerminalHost::TerminalHost(std::istream& in, std::ostream& err, Progress& progress, bool ask,
                           bool in_is_terminal)
    : in_(in), err_(err), progress_(progress), ask_(ask), echo_(!in_is_terminal) {}

// A terminal has no notebook to disable.
void TerminalHost::SetNotebookEnabled(bool /*enabled*/) {}

// Without a tap the text is dropped.
void TerminalHost::ShowStatus(std::string_view text) {
  if (tap_) tap_(text);
}

void TerminalHost::PhaseBegins(RunPhase phase) {
  // The closing phase is exempt, so a signal that arrives after the last check does not turn a run
  // that got to its end into a stopped one.
  if (phase != RunPhase::kFinished) StopWhenInterrupted();
  progress_.PhaseBegins(phase);
}

void TerminalHost::FilesFound(std::size_t count) { progress_.FilesFound(count); }

void TerminalHost::FilesChosen(const FoundFiles& files, const std::vector<bool>& needed,
                               std::string_view mask) {
  progress_.FilesChosen(files, needed, mask);
}

void TerminalHost::FileBegins(std::size_t index, std::size_t total) {
  // The check comes before the display is told, so a file that will not be begun is not shown as
  // the current one.
  StopWhenInterrupted();
  progress_.FileBegins(index, total);
}

void TerminalHost::FolderUnreadable(std::string_view folder, int error_number) {
  // A folder that is not there (a root that does not exist, one removed meanwhile) is said
  // but leaves nothing out.
  if (error_number != ENOENT) ++folders_not_read_;
  progress_.Interrupt();
  err_ << "folder not read: " << TerminalSafe(folder) << ": " << SystemReason(error_number) << '\n'
       << std::flush;
}

void TerminalHost::NameRefused(std::string_view folder, std::string_view why) {
  ++names_refused_;
  progress_.Interrupt();
  err_ << "name refused: " << TerminalSafe(folder) << ": " << why << '\n' << std::flush;
}

void TerminalHost::ShowMessage(std::string_view text) {
  ++messages_;
  progress_.Interrupt();
  err_ << TerminalSafe(text) << '\n' << std::flush;
}

void TerminalHost::DatabasesRead(const std::vector<LoadedDatabase>& databases) {
  for (const LoadedDatabase& db : databases) {
    if (!DatabaseWorthTelling(db)) continue;
    progress_.Interrupt();
    // The line is put together first and escaped as a whole, which covers the path and the
    // description alike.
    err_ << TerminalSafe("database " + db.path + ": " + DatabaseReadText(db)) << '\n' << std::flush;
  }
}

void TerminalHost::ShowFailure(std::string_view text, std::string_view reason, bool /*boxed*/) {
  // Both ways end in ShowMessage, so a failure adds one to messages_ whether or not it has a
  // reason.
  if (reason.empty()) return ShowMessage(text);
  std::string line(text);
  line += ": ";
  line += reason;
  ShowMessage(line);
}

// Leaves choice_ alone: the previous answer stays readable until the chooser is shown again.
void TerminalHost::ChooserClear() { entries_.clear(); }

void TerminalHost::ChooserSetFilePath(std::string_view path) { file_path_.assign(path); }

void TerminalHost::ChooserAdd(std::string_view name, int tag) {
  entries_.emplace_back(std::string(name), tag);
}

int TerminalHost::ChooserCount() const { return static_cast<int>(entries_.size()); }

int TerminalHost::ChooserChoice() const { return choice_; }

// The index is checked by at(): the -1 of an unanswered chooser throws std::out_of_range, so
// callers must look at ChooserChoice first.
int TerminalHost::ChooserTag(int entry) const { return entries_.at(entry).second; }

void TerminalHost::ChooserShowModal() {
  // Forgets the answer to the previous question; -1 is also what remains when the input ends
  // without an answer.
  choice_ = -1;
  if (!ask_) {
    choice_ = 0;  // the first entry is always the record that was found
    return;
  }
  progress_.Interrupt();
  const int count = ChooserCount();
  err_ << "Several names for " << TerminalSafe(file_path_) << ":\n";
  for (int i = 0; i < count; ++i)
    err_ << "  " << (i + 1) << ") " << TerminalSafe(entries_[i].first) << '\n';
  for (;;) {
    err_ << "Choose 1-" << count << " (Enter: 1): " << std::flush;
    std::string answer;
    if (!std::getline(in_, answer)) {
      // No more answers: keep the found record, as closing the window does.
      err_ << '\n' << std::flush;
      return;
    }
    if (echo_) err_ << TerminalSafe(answer) << '\n' << std::flush;
    const std::string_view text = Trimmed(answer);
    if (text.empty()) {
      choice_ = 0;
      return;
    }
    int number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole answer must be a number in range. "2x" stops before the x, and a number too large
    // for int sets ec; both are asked again. With three entries "3" is accepted and gives index 2.
    if (ec == std::errc() && end == text.data() + text.size() && number >= 1 && number <= count) {
      choice_ = number - 1;
      return;
    }
    err_ << "Please answer with a number from 1 to " << count << ".\n";
  }
}

}  // namespace morvelin
