#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Progress.h"
#include "cli/TerminalHost.h"
#include "core/DatabaseWriter.h"
#include "core/Scanner.h"
#include "core/TextEncodings.h"
#include "runs/fingerprints/CrcSource.h"

namespace morvelin {

// Where a command talks to: the three standard streams and whether they are terminals.
struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool in_is_terminal = false;
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  Progress::Clock clock = {};  // empty: the steady clock
  // When set, sees every status text a run shows (the window's status line, as text).
  std::function<void(std::string_view)> status_tap = {};
};

// Exit statuses.
inline constexpr int kExitFinished = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
// The audit finished and found files or records that are not ok.
inline constexpr int kExitDifferences = 3;
// undo: some files could not be put back (each said why on err).
inline constexpr int kExitNotPutBack = 3;
// The run finished but left something out, each said on err with its reason: folders that
// could not be read, or (export, audit) whose names cannot be written as they stand;
// (identify) files left where they were for a reason the system gave (a move refused, a
// folder that could not be made, a file that could not be read). A target that already
// exists is no such reason.
inline constexpr int kExitLeftOut = 3;
// Added to the signal's number when SIGINT or SIGTERM stopped a command (platform/Interrupt.h).
inline constexpr int kExitInterrupted = 128;

// A command line that cannot be run: unknown option, missing value, bad value. what() is
// the one line shown before exiting with 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& text) : std::runtime_error(text) {}
};

enum class ReportFormat { kCsv, kJsonl };

// Options every command that runs over files takes (undo only --quiet).
struct CommonOptions {
  unsigned jobs = 0;  // 0: not given, so each command takes its own default
  bool quiet = false;
};

// Walks the arguments of one command (args[0] is its name), splitting "--name=value".
class ArgReader {
 public:
  ArgReader(const std::vector<std::string>& args, std::string_view command)
      : args_(args), command_(command) {}

  // The next option name, or nullopt at the end. Throws UsageError for an argument that is
  // no option.
  std::optional<std::string> NextOption();
  // The option's value, inline or the next argument. Throws UsageError when there is none.
  std::string Value(const std::string& option);
  // A switch takes no value; "--subdirs=yes" is a mistake, not a switch.
  void NoValue(const std::string& option);
  // Whether the option asks for the command's help, which ends the reading ("--help=x" is
  // a mistake too).
  bool Help(const std::string& option);

 private:
  const std::vector<std::string>& args_;
  std::size_t pos_ = 1;
  std::string_view command_;
  std::optional<std::string> inline_value_;
};

// --jobs and --quiet; false when the option is not one of them.
bool CommonOption(const std::string& option, ArgReader& reader, std::string_view command,
                  CommonOptions& common);
ReportFormat ParseReportFormat(std::string_view command, const std::string& value);
// --encoding: cp1251, utf-8, cp866 or koi8-r (EncodingByName).
TextEncoding ParseEncoding(std::string_view command, const std::string& value);
// --format: native, utf8, logiqx, clrmamepro or sfv (OutputFormatByName).
OutputFormat ParseOutputFormat(std::string_view command, const std::string& value);
// Usage errors that point to the command's help.
[[noreturn]] void UnknownOption(std::string_view command, const std::string& option);
[[noreturn]] void MissingOption(std::string_view command, std::string_view what);

// Runs body, turning an exception that ended the run into its text.
template <typename Body>
std::optional<std::string> Guarded(Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown error");
  }
  return std::nullopt;
}

// An error that ended a command, on err as "morvelin-cli: <text>".
void PrintError(Console& console, std::string_view text);

// "listed 3".
std::string CountText(std::string_view what, std::size_t n);

// The files a listing gave and how their fingerprints went; identify's and export's tallies
// count these.
struct ListingCounts {
  void CountListed(const FoundFiles& files) { listed += files.Count(); }
  void CountCrc(const FileCrc& crc) { ++(crc.error ? unreadable : fingerprinted); }
  std::size_t listed = 0, fingerprinted = 0, unreadable = 0;
};

// What every command's run holds alike: the time it started, the progress display on err
// (a line redrawn on a terminal, plain lines otherwise, none with --quiet) and the terminal
// host that shows the run's texts.
class CommandFrame {
 public:
  // ask: whether the chooser asks on the terminal (only an identification's may).
  CommandFrame(const CommonOptions& common, Console& console,
               std::chrono::steady_clock::time_point started, bool ask = false);
  CommandFrame(const CommandFrame&) = delete;
  CommandFrame& operator=(const CommandFrame&) = delete;

  TerminalHost& Host() { return host_; }
  // Takes down the progress line, so that what follows stands on lines of its own.
  void EndProgress() { progress_.Finish(); }
  void PrintError(std::string_view text) { morvelin::PrintError(console_, text); }
  // The command's closing line on err: counts, then " in 1.25 s" since it started.
  void PrintSummary(const std::string& counts);

 private:
  Console& console_;
  std::chrono::steady_clock::time_point started_;
  Progress progress_;
  TerminalHost host_;
};

}  // namespace morvelin
