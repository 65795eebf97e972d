#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/Progress.h"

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

// Parses the arguments after the program name and runs the command. Usage errors print one
// line on err and give kExitUsage; --help prints on out and gives kExitFinished.
int RunCli(const std::vector<std::string>& args, Console& console);

// The identification run through a terminal host. Progress and message-box texts go to err
// as they happen, the dry run's "would move" lines to out; an error that ended the run is
// printed on err after the run's clean-up, then the closing line of counts and time.
// kExitFinished when the run finished with nothing left out, kExitLeftOut when it finished
// but left some file or folder out, kExitError when an error ended it.
int RunIdentify(const IdentifyCommand& command, Console& console);

// The export, the same way. kExitError also when the export stopped before it began (its
// old output file could not be deleted), after the message saying so; kExitLeftOut when it
// finished but left folders out.
int RunExport(const ExportCommand& command, Console& console);

// The audit, the same way: each file that is not ok and each missing record printed on out
// as found, the report written as the run goes, the closing line of counts and time on err.
// kExitFinished when everything is ok, kExitDifferences when something is not (a folder
// left out included), kExitError when an error ended the run (or the report could not be
// written).
int RunAudit(const AuditCommand& command, Console& console);

// What every command's runner does alike.
Progress::Mode CommandProgressMode(const CommonOptions& common, const Console& console);
// The fingerprinting threads of an export or an audit: --jobs, or DefaultFingerprintJobs()
// (the cores, at most kMostUsefulJobs) when it is not given. An identification has its own.
unsigned CommandJobs(const CommonOptions& common);
// "1.25 s".
std::string ElapsedText(std::chrono::steady_clock::duration elapsed);
// An error that ended a run, on err as "morvelin-cli: <text>".
void PrintRunError(Console& console, std::string_view text);
// Runs body; the text of the exception that ended it, if one did.
std::optional<std::string> RunGuarded(const std::function<void()>& body);

// Puts back the files of one run's journal (UndoJournal) through a terminal host: each
// conflict is a line on err, the dry run's "would put back" lines go to out, then the
// closing line of counts and time. kExitNotPutBack when some file could not be put back.
int RunUndo(const UndoCommand& command, Console& console);

// Lists the journals of the journal folder on out, one tab-separated line each.
int RunJournalList(Console& console);

}  // namespace morvelin
