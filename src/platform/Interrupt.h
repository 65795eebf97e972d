#pragma once

#include <string_view>

namespace morvelin {

// Ctrl+C (SIGINT) and SIGTERM asked of a terminal program. Once CatchInterrupts has been
// called, the first of those signals only sets a flag that the runs look at between two files,
// so that the file in hand finishes its step and its outcome is written; a second one ends
// the process at once, as without this (the journal is written ahead, so even that leaves a
// journal an undo can act on).
//
// Installs the handlers for the whole process. Programs only; the tests drive the flag
// through the same signals in a child process.
void CatchInterrupts();

// The signal that asked the run to stop (SIGINT or SIGTERM); 0 when none did.
int InterruptSignal();

// The name of an interrupting signal: "SIGINT" or "SIGTERM"; "" for any other number.
std::string_view InterruptSignalName(int signal_number);

}  // namespace morvelin
