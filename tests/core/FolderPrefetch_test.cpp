#include "core/FolderPrefetch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvelin {
namespace {

// A reader over a made-up tree: folder "r/" holds subfolders a..d, each of which holds "x".
// A folder put on hold makes its reader wait until it is let go; a failing folder throws.
// Every read is counted.
class FakeTree {
 public:
  FolderPrefetch::Reader Reader() {
    return [this](const std::string& folder_text) { return Read(folder_text); };
  }
  void Hold(const std::string& folder) {
    std::lock_guard lock(mutex_);
    held_.insert(folder);
  }
  void Release(const std::string& folder) {
    std::lock_guard lock(mutex_);
    held_.erase(folder);
    changed_.notify_all();
  }
  void Fail(const std::string& folder) {
    std::lock_guard lock(mutex_);
    failing_.insert(folder);
  }
  // Blocks until a reader has begun on folder.
  void WaitForReadOf(const std::string& folder) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reads_.count(folder) != 0; });
  }
  int Reads(const std::string& folder) {
    std::lock_guard lock(mutex_);
    const auto it = reads_.find(folder);
    return it == reads_.end() ? 0 : it->second;
  }

 private:
  FolderContents Read(const std::string& folder_text) {
    std::unique_lock lock(mutex_);
    ++reads_[folder_text];
    changed_.notify_all();
    changed_.wait(lock, [&] { return held_.count(folder_text) == 0; });
    if (failing_.count(folder_text) != 0) throw std::runtime_error("out of descriptors");
    FolderContents contents;
    contents.listed = true;
    contents.known = true;
    contents.identity = {1, Ino(folder_text)};
    FolderEntry x;
    x.name = "x";
    x.length = folder_text.size();
    contents.files.push_back(x);
    if (folder_text == "r/") contents.subfolders = {"a", "b", "c", "d"};
    return contents;
  }
  std::uint64_t Ino(const std::string& folder_text) {
    const auto it = inodes_.try_emplace(folder_text, inodes_.size() + 10).first;
    return it->second;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> held_, failing_;
  std::map<std::string, int> reads_;
  std::map<std::string, std::uint64_t> inodes_;
};

// A folder a helper is reading is waited for and handed over whole; one that failed on a
// helper, or was never offered, is the walk's own to read: Take says so instead of an error.
TEST(FolderPrefetch, TakeWaitsForAReadingHelperAndLeavesFailedOrUnofferedFoldersToTheWalk) {
  FakeTree tree;
  tree.Hold("r/a/");
  tree.Fail("r/b/");
  FolderPrefetch ahead(tree.Reader(), 2);
  ahead.Offer("r/", {1, 1}, {"a", "b", "c", "d"});
  tree.WaitForReadOf("r/a/");
  tree.Release("r/a/");
  const std::optional<FolderContents> a = ahead.Take("r/a/");
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->listed);
  ASSERT_EQ(a->files.size(), 1u);
  EXPECT_EQ(a->files[0].name, "x");
  EXPECT_EQ(a->files[0].length, 4u);
  tree.WaitForReadOf("r/b/");
  EXPECT_FALSE(ahead.Take("r/b/").has_value()) << "a helper's failure is not the walk's";
  EXPECT_FALSE(ahead.Take("r/elsewhere/").has_value());
  EXPECT_FALSE(ahead.Take("r/a/").has_value()) << "taken once only";
}

// The walk reaching a folder before any helper has begun it reads it itself, and no helper
// reads it after that: every folder is read once.
TEST(FolderPrefetch, AFolderTakenBeforeAnyHelperBeganIsNeverReadByOne) {
  FakeTree tree;
  tree.Hold("r/a/");  // the one helper stays on a while the others wait in the queue
  {
    FolderPrefetch ahead(tree.Reader(), 1);
    ahead.Offer("r/", {1, 1}, {"a", "b", "c", "d"});
    tree.WaitForReadOf("r/a/");
    EXPECT_FALSE(ahead.Take("r/c/").has_value());
    tree.Release("r/a/");
    // The helper goes on with b, passes c by and goes on with d.
    tree.WaitForReadOf("r/d/");
    EXPECT_TRUE(ahead.Take("r/a/").has_value());
    EXPECT_TRUE(ahead.Take("r/b/").has_value());
    EXPECT_TRUE(ahead.Take("r/d/").has_value());
  }
  EXPECT_EQ(tree.Reads("r/c/"), 0);
  for (const char* folder : {"r/a/", "r/b/", "r/d/"}) EXPECT_EQ(tree.Reads(folder), 1) << folder;
}

// Offering the subfolders of a folder already offered (reached again over a link) adds no
// reads: the helpers never go round a cycle.
TEST(FolderPrefetch, TheSubfoldersOfOneFolderAreOfferedOnce) {
  FakeTree tree;
  {
    FolderPrefetch ahead(tree.Reader(), 2);
    ahead.Offer("r/", {1, 1}, {"a"});
    tree.WaitForReadOf("r/a/");
    ASSERT_TRUE(ahead.Take("r/a/").has_value());
    ahead.Offer("r/link/", {1, 1}, {"a"});  // the same folder under another name
    EXPECT_FALSE(ahead.Take("r/link/a/").has_value());
  }
  EXPECT_EQ(tree.Reads("r/link/a/"), 0);
}

TEST(FolderPrefetch, WithoutHelpersNothingIsReadAhead) {
  FakeTree tree;
  FolderPrefetch ahead(tree.Reader(), 0);
  ahead.Offer("r/", {1, 1}, {"a", "b"});
  EXPECT_FALSE(ahead.Take("r/a/").has_value());
  EXPECT_EQ(tree.Reads("r/a/"), 0);
}

}  // namespace
}  // namespace morvelin
