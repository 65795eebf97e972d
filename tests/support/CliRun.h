#pragma once

// The terminal front end run in this process, with string streams for its standard streams.
// Tests that need the real executable (its exit on a signal, another user, pipes) use
// RunProgram from support/ChildProcess.h instead.

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"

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

}  // namespace morvelin::test
