// morvelin-cli: the identification run and the library export from a terminal.
#include <iostream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "platform/Interrupt.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Ctrl+C lets the file in hand finish and its outcome reach the journal.
  morvelin::CatchInterrupts();
  std::vector<std::string> args(argv + 1, argv + argc);
  morvelin::Console console{std::cin, std::cout, std::cerr};
  console.in_is_terminal = morvelin::IsTerminal(morvelin::StandardStream::kIn);
  console.out_is_terminal = morvelin::IsTerminal(morvelin::StandardStream::kOut);
  console.err_is_terminal = morvelin::IsTerminal(morvelin::StandardStream::kErr);
  return morvelin::RunCli(args, console);
}
