#include "runs/frame/ListFiles.h"

#include "core/Scanner.h"
#include "runs/frame/RunHost.h"

namespace morvelin {

namespace {

// The scanner's texts on their way to the host, each announced by the count it reports, and
// the folders it could not read, each once.
class ListingStatus final : public WalkSink {
 public:
  ListingStatus(const FoundFiles& found, RunHost& host, ToldFolders& told, ListingWatch* watch,
                std::size_t first)
      : found_(found), host_(host), told_(told), watch_(watch), watched_(first) {}
  void ShowStatus(std::string_view text) override {
    const std::size_t count = found_.Count();
    host_.FilesFound(count);
    host_.ShowStatus(text);
    if (watch_ != nullptr) Watch(count);
  }
  // Tells the watch of the files appended since it was last told.
  void Watch(std::size_t count) {
    while (watched_ < count) watch_->FileListed(found_, watched_++);
  }
  void FolderUnreadable(std::string_view folder_text, int error_number) override {
    // The "/" the walk added is no part of the folder's name (a root given as "/" keeps its
    // own).
    std::string folder(folder_text);
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (!told_.insert(folder).second) return;  // ScanFiles and ScanSubfolders of one root
    host_.FolderUnreadable(folder, error_number);
  }

 private:
  const FoundFiles& found_;
  RunHost& host_;
  ToldFolders& told_;
  ListingWatch* const watch_;
  std::size_t watched_;  // files told to watch_
};

}  // namespace

void ListFiles(std::string_view folder_text, std::string_view mask, bool subfolders,
               FoundFiles& found, RunHost& host, unsigned helpers, ToldFolders* told,
               ListingWatch* watch) {
  host.PhaseBegins(RunPhase::kListing);
  ToldFolders own;
  ListingStatus status(found, host, told != nullptr ? *told : own, watch, found.Count());
  ScanFiles(folder_text, mask, found, status);
  if (subfolders) ScanSubfolders(folder_text, mask, found, status, helpers);
  if (watch != nullptr) status.Watch(found.Count());
}

}  // namespace morvelin
