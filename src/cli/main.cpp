// morvelin-cli: the identification run and the library export from a terminal.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "platform/Interrupt.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Ctrl+C lets the file in hand finish and its outcome reach the journal.
  morvelin::CatchInterrupts();
  std::vector<std::string> args(argv + 1, argv + argc);
  morvelin::Console console{std::cin, std::cout, std::cerr};
  console.in_is_terminal = ::isatty(STDIN_FILENO) == 1;
  console.out_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  console.err_is_terminal = ::isatty(STDERR_FILENO) == 1;
  return morvelin::RunCli(args, console);
}
