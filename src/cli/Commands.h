#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/AuditCommand.h"
#include "cli/CommandFrame.h"
#include "cli/ConvertCommand.h"
#include "cli/ExportCommand.h"
#include "cli/IdentifyCommand.h"
#include "cli/JournalCommand.h"
#include "cli/UndoCommand.h"

namespace morvelin {

// The command a command line names, with its options.
struct ParsedCommand {
  enum class Kind {
    kHelp,
    kIdentify,
    kExport,
    kAudit,
    kUndo,
    kJournal,
    kConvert
  } kind = Kind::kHelp;
  std::string help_text;  // for kHelp
  IdentifyCommand identify;
  ExportCommand export_command;
  AuditCommand audit;
  UndoCommand undo;
  ConvertCommand convert;
};

// Parses the arguments after the program name. "--name value" and "--name=value" are both
// accepted. Throws UsageError for anything that cannot be run.
[[nodiscard]] ParsedCommand ParseCommandLine(const std::vector<std::string>& args);

std::string_view GeneralHelp();
// "morvelin-cli <version>\n": what --version prints (kHelp's text).
std::string VersionText();

// Parses the arguments after the program name and runs the command. Usage errors print one
// line on err and give kExitUsage; --help prints on out and gives kExitFinished.
int RunCli(const std::vector<std::string>& args, Console& console);

}  // namespace morvelin
