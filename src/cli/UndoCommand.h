#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandFrame.h"

namespace morvelin {

// Puts back the files of one run: the journal named, or with last the newest one.
struct UndoCommand {
  std::string journal_path;
  bool last = false;
  bool dry_run = false;
  CommonOptions common;  // only quiet
};

// args[0] is "undo". nullopt when --help is asked for. Throws UsageError for anything that
// cannot be run.
[[nodiscard]] std::optional<UndoCommand> ParseUndo(const std::vector<std::string>& args);
std::string_view UndoHelp();

// Puts back the files of one run's journal (UndoJournal) through a terminal host: each
// conflict is a line on err, the dry run's "would put back" lines go to out, then the
// closing line of counts and time. kExitNotPutBack when some file could not be put back.
int RunUndo(const UndoCommand& command, Console& console);

}  // namespace morvelin
