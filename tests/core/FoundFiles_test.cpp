#include "core/FoundFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileStamp.h"

namespace morvelin {
namespace {

FileStamp StampOf(std::uint64_t inode, std::uint64_t size) {
  return FileStamp{7, inode, size, 100, 200, 1, 2};
}

// Files added folder by folder, with folders coming back, a name of nothing but bytes a
// path may hold, and a file at the top of the tree: each path comes back as it went in,
// split at its last "/", in the order added.
TEST(FoundFiles, GivesBackEveryPathLengthAndStampInTheOrderAdded) {
  struct Case {
    std::string folder, name;
    std::uint64_t length;
  };
  const std::vector<Case> cases = {
      {"/lib/a/", "one.bin", 1},
      {"/lib/a/", "two.bin", 0},
      {"/lib/b/", "\xcf\xf0\xe8\xe2\xe5\xf2 \xff.txt", 5'000'000'000},
      {"/lib/a/", "three", 12},  // the first folder again, after another
      {"/", "top", 3},
      {"/lib/a/b/c/", "", 4},
  };
  FoundFiles found;
  for (std::size_t i = 0; i < cases.size(); ++i)
    found.Add(cases[i].folder, cases[i].name, StampOf(i, cases[i].length));

  ASSERT_EQ(found.Count(), cases.size());
  ASSERT_TRUE(found.Stamped());
  ASSERT_EQ(found.Stamps.size(), cases.size());
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    paths.push_back(c.folder + c.name);
    EXPECT_EQ(found.Folder(i), c.folder) << i;
    EXPECT_EQ(found.Name(i), c.name) << i;
    EXPECT_EQ(found.Path(i), c.folder + c.name) << i;
    EXPECT_EQ(found.Paths[i], c.folder + c.name) << i;
    EXPECT_EQ(found.Length(i), c.length) << i;
    EXPECT_EQ(found.Stamps[i], StampOf(i, c.length)) << i;
  }
  EXPECT_EQ(found.PathList(), paths);
  EXPECT_EQ(std::vector<std::string>(found.Paths.begin(), found.Paths.end()), paths);
  EXPECT_EQ(found.SizeList(),
            (std::vector<std::string>{"000000000001", "000000000000", "005000000000",
                                      "000000000012", "000000000003", "000000000004"}));
  EXPECT_EQ(found.Paths.back(), "/lib/a/b/c/");
  EXPECT_THROW((void)found.Paths.at(cases.size()), std::out_of_range);
}

// A whole path is split at its last "/"; one without any is a name alone. One file added
// without a stamp leaves the list without stamps: nobody can tell whether any file changed.
TEST(FoundFiles, APathAddedWholeIsSplitAndHasNoStamp) {
  FoundFiles found;
  found.Add("/in/", "stamped", StampOf(1, 9));
  found.Add("/in/x", 1024);
  found.Add("bare", 3);
  found.Add("/in/deeper/y", 4);
  EXPECT_EQ(found.PathList(),
            (std::vector<std::string>{"/in/stamped", "/in/x", "bare", "/in/deeper/y"}));
  EXPECT_EQ(found.Folder(1), "/in/");
  EXPECT_EQ(found.Name(1), "x");
  EXPECT_EQ(found.Folder(2), "");
  EXPECT_EQ(found.Name(2), "bare");
  EXPECT_EQ(found.Sizes[1], "000000001024");
  EXPECT_EQ(found.Length(0), 9u);
  EXPECT_FALSE(found.Stamped());
  EXPECT_TRUE(found.Stamps.empty());
  EXPECT_EQ(found.Paths.size(), 4u);

  found.Clear();
  EXPECT_EQ(found.Count(), 0u);
  found.Add("/again/", "z", StampOf(2, 1));
  EXPECT_TRUE(found.Stamped()) << "a cleared list starts over";
  EXPECT_EQ(found.Paths[0], "/again/z");
}

// The views read the list they belong to: a copy's views read the copy, a list moved from
// is empty, and the one moved to reads what was moved.
TEST(FoundFiles, ACopyOrMoveReadsItsOwnFiles) {
  FoundFiles first;
  first.Add("/a/", "1", StampOf(1, 1));
  FoundFiles copy = first;
  copy.Add("/a/", "2", StampOf(2, 2));
  EXPECT_EQ(first.Paths.size(), 1u);
  EXPECT_EQ(copy.Paths.size(), 2u);
  EXPECT_EQ(copy.Paths[1], "/a/2");

  FoundFiles moved = std::move(copy);
  EXPECT_EQ(moved.Paths.size(), 2u);
  EXPECT_EQ(moved.Stamps[1], StampOf(2, 2));
  EXPECT_EQ(copy.Count(), 0u);  // NOLINT(bugprone-use-after-move): moved from is empty

  FoundFiles assigned;
  assigned.Add("/b/x", 5);
  assigned = first;
  EXPECT_EQ(assigned.PathList(), std::vector<std::string>{"/a/1"});
  EXPECT_TRUE(assigned.Stamped());
  assigned = std::move(moved);
  EXPECT_EQ(assigned.Paths[1], "/a/2");
  EXPECT_EQ(moved.Paths.size(), 0u);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace morvelin
