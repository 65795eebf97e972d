#include "runs/ListFiles.h"

#include "core/Scanner.h"
#include "core/StatusSink.h"
#include "runs/RunHost.h"

namespace morvelin {

namespace {

// The scanner's texts on their way to the host, each announced by the count it reports.
class ListingStatus final : public StatusSink {
 public:
  ListingStatus(const FoundFiles& found, RunHost& host) : found_(found), host_(host) {}
  void ShowStatus(std::string_view text) override {
    host_.FilesFound(found_.Count());
    host_.ShowStatus(text);
  }

 private:
  const FoundFiles& found_;
  RunHost& host_;
};

}  // namespace

void ListFiles(std::string_view folder_text, std::string_view mask, bool subfolders,
               FoundFiles& found, RunHost& host, unsigned helpers) {
  host.PhaseBegins(RunPhase::kListing);
  ListingStatus status(found, host);
  ScanFiles(folder_text, mask, found, status);
  if (subfolders) ScanSubfolders(folder_text, mask, found, status, helpers);
}

}  // namespace morvelin
