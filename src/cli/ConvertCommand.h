#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandFrame.h"
#include "runs/convert/Convert.h"

namespace morvelin {

struct ConvertCommand {
  ConvertSettings settings;
};

// args[0] is "convert", args[1] the input database. nullopt when --help is asked for. Throws
// UsageError for anything that cannot be run.
[[nodiscard]] std::optional<ConvertCommand> ParseConvert(const std::vector<std::string>& args);
std::string_view ConvertHelp();

// Converts, naming each record left out on err with its reason, then the closing line:
// kExitFinished when every record was written, kExitLeftOut when some were refused, kExitError
// when the conversion could not be made (the old output then stays as it was).
int RunConvert(const ConvertCommand& command, Console& console);

}  // namespace morvelin
