#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandFrame.h"
#include "runs/export/Export.h"

namespace morvelin {

struct ExportCommand {
  ExportSettings settings;
  bool only_new = false;
  bool no_cache = false;  // read every file; neither use nor update the fingerprint cache
  CommonOptions common;
};

// args[0] is "export". nullopt when --help is asked for. Throws UsageError for anything
// that cannot be run.
[[nodiscard]] std::optional<ExportCommand> ParseExport(const std::vector<std::string>& args);
std::string_view ExportHelp();

// The export through a terminal host: progress and message-box texts on err as they happen,
// an error that ended the run after its clean-up, then the closing line of counts and time.
// kExitError also when the export stopped before it began (its old output file could not be
// deleted), after the message saying so; kExitLeftOut when it finished but left folders out.
int RunExport(const ExportCommand& command, Console& console);

}  // namespace morvelin
