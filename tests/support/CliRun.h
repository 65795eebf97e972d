#pragma once

// The terminal front end run in this process, with string streams for its standard streams,
// and in a forked child killed at a named step. Tests that need the real executable (its exit
// on a signal, another user) use RunProgramInChild from support/ChildProcess.h instead.

#include <signal.h>

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "support/ChildProcess.h"
#include "support/StepListeners.h"

namespace morvelin::test {

// A command line's exit status and what it wrote on standard output and error.
struct CliRun {
  int code = -1;
  std::string out, err;
};

// Runs args with typed on standard input. set_up, when given, sees the console before the run
// starts: to make a stream a terminal, give it a clock, or tap the status texts.
inline CliRun RunCliHere(const std::vector<std::string>& args, std::string_view typed = "",
                         const std::function<void(Console&)>& set_up = {}) {
  std::istringstream in{std::string(typed)};
  std::ostringstream out, err;
  Console console{in, out, err};
  if (set_up) set_up(console);
  CliRun run;
  run.code = RunCli(args, console);
  run.out = out.str();
  run.err = err.str();
  return run;
}

// Runs args in a forked child (RunCliHere there) that is killed at the k-th pass of step, on
// path when given. False, with a failure saying how the run ended instead, when the step was
// never reached that often.
inline bool CliKilledAt(Step step, int k, const std::vector<std::string>& args,
                        const std::string& path = {}) {
  const ChildOutcome outcome = RunInChild(
      [&] {
        const KillAtStep kill(step, k, path);
        const CliRun run = RunCliHere(args);
        return "exit " + std::to_string(run.code) + "\n" + run.err;
      },
      /*as_nobody=*/false);
  if (outcome.exit_code == -SIGKILL) return true;
  ADD_FAILURE() << "pass " << k << " of " << StepName(step)
                << " was never reached; the run ended with " << outcome.exit_code << ": "
                << outcome.text;
  return false;
}

}  // namespace morvelin::test
