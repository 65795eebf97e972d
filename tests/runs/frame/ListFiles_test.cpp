// What a listing tells its watch: every file it appends, once, in order, as it goes.
#include "runs/frame/ListFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Scanner.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::RecordingHost;
using test::TempDir;

// Records each file told and how many files the host had been told of by then.
class Watch final : public ListingWatch {
 public:
  explicit Watch(const RecordingHost& host) : host_(host) {}
  void FileListed(const FoundFiles& found, std::size_t index) override {
    told.push_back(found.Path(index));
    statuses_then.push_back(host_.Statuses().size());
  }
  std::vector<std::string> told;
  std::vector<std::size_t> statuses_then;

 private:
  const RecordingHost& host_;
};

// With or without helpers, and appending to files already found, the watch hears of exactly
// the files appended, in the listing's order, each before the listing goes on past it.
TEST(ListFiles, TellsTheWatchOfEachFileAppendedInOrderAsItGoes) {
  TempDir dir;
  for (int folder = 0; folder < 6; ++folder)
    for (int file = 0; file < 5; ++file)
      dir.Write("root/a" + std::to_string(folder) + "/b" + std::to_string(folder % 2) + "/f" +
                    std::to_string(file),
                "x");
  dir.Write("root/top", "y");
  for (const unsigned helpers : {0u, 4u}) {
    SCOPED_TRACE(std::to_string(helpers) + " helpers");
    FoundFiles found;
    found.Add(dir / "elsewhere/", "listed before", FileStamp{});
    RecordingHost host;
    Watch watch(host);
    ListFiles(dir / "root/", "*.*", true, found, host, helpers, nullptr, &watch);
    ASSERT_EQ(found.Count(), 32u);
    std::vector<std::string> appended = found.PathList();
    appended.erase(appended.begin());
    EXPECT_EQ(watch.told, appended);
    // Each file is told right after its own status, before the next file's.
    for (std::size_t i = 1; i < watch.statuses_then.size(); ++i)
      EXPECT_LT(watch.statuses_then[i - 1], watch.statuses_then[i]) << i;
  }
}

}  // namespace
}  // namespace morvelin
