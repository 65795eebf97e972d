// Whole-run driver for the undo benchmark (bench/groups/journal.sh times it beside the
// identification run whose journal it undoes).
//
//   undo_driver JOURNAL
//
// Runs UndoJournal once through the recording host (statuses not recorded) and prints
// "seconds=<wall time of the undo> put_back=<n> already=<n> left=<n> messages=<shown>".
// Exit status 1 when the undo ends with an error.

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "runs/journal/Undo.h"
#include "support/RecordingHost.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: undo_driver JOURNAL\n");
    return 2;
  }
  morvelin::test::RecordingHost host;
  host.record_statuses = false;
  const auto start = std::chrono::steady_clock::now();
  morvelin::UndoSummary summary;
  try {
    summary = morvelin::UndoJournal(argv[1], host);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "undo_driver: %s\n", e.what());
    return 1;
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("seconds=%.4f put_back=%zu already=%zu left=%zu messages=%zu\n", seconds.count(),
              summary.put_back, summary.already, summary.left, host.Messages().size());
  return 0;
}
