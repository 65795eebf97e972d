// Walks one folder tree the way a run does: ScanFiles on the folder, then ScanSubfolders on
// the same folder text, with status texts formed but shown nowhere.
//
// scan_driver FOLDER [MASK [HELPERS]]   prints the number of files found; HELPERS: threads
//                                       that list folders ahead of the walk (default 0)
#include <cstdio>
#include <string>
#include <string_view>

#include "core/Scanner.h"
#include "core/StatusSink.h"

namespace {

class NoStatus final : public morvelin::WalkSink {
 public:
  void ShowStatus(std::string_view) override {}
  void FolderUnreadable(std::string_view folder, int) override {
    std::fprintf(stderr, "folder not read: %.*s\n", static_cast<int>(folder.size()), folder.data());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: scan_driver FOLDER [MASK [HELPERS]]\n");
    return 2;
  }
  const std::string folder_text = std::string(argv[1]) + "/";
  const std::string mask = argc > 2 ? argv[2] : "*.*";
  morvelin::FoundFiles found;
  NoStatus status;
  morvelin::ScanFiles(folder_text, mask, found, status);
  const unsigned helpers = argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : 0;
  morvelin::ScanSubfolders(folder_text, mask, found, status, helpers);
  std::printf("%zu\n", found.Count());
  return 0;
}
