#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandFrame.h"

namespace morvelin {

// Lists the journals of the journal folder; it takes no options.
struct JournalCommand {};

// args[0] is "journal". nullopt when --help is asked for. Throws UsageError for anything
// else after the command.
[[nodiscard]] std::optional<JournalCommand> ParseJournal(const std::vector<std::string>& args);
std::string_view JournalHelp();

// Lists the journals of the journal folder on out, one tab-separated line each.
int RunJournalList(Console& console);

}  // namespace morvelin
