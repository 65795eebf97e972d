#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace morvelin::test {

// A command line run in this process with no input: its exit status and what it wrote on
// standard error.
struct CliRun {
  int code = -1;
  std::string err;
};

inline CliRun RunCliHere(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  Console console{in, out, err};
  CliRun run;
  run.code = RunCli(args, console);
  run.err = err.str();
  return run;
}

}  // namespace morvelin::test
