/*
 * Lists real folders built in a TempDir and compares what FolderListing tells of their entries,
 * lengths, errors and identity with what was put there. A listing is opened, then Next fills one
 * entry at a time until it gives false; a length comes either with the entry or later through
 * TakeLength, and ListAll gathers both ways into a map for comparison. Two tests need a process in
 * a special state, one without root's rights and one without free descriptors, so they work in a
 * child that reports back as text.
 */
#include "platform/FolderListing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/PathAt.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

// Collects a whole listing by name. A folder that does not open gives an empty map, so callers
// check the size or the count of a name before they use at(). Without want_length the length is
// asked for separately, and only for plain files, so both ways should end with the same map.
std::map<std::string, FolderEntry> ListAll(const std::string& path, bool want_length) {
  std::map<std::string, FolderEntry> entries;
  const auto listing = FolderListing::Open(path);
  if (!listing) return entries;
  FolderEntry entry;
  while (listing->Next(entry, want_length)) {
    if (!want_length && !entry.is_folder && !entry.is_system) {
      EXPECT_TRUE(listing->TakeLength(entry)) << entry.name;
    }
    // emplace refuses a name already in the map, which is how an entry listed twice is noticed.
    EXPECT_TRUE(entries.emplace(entry.name, entry).second) << "listed twice: " << entry.name;
  }
  return entries;
}

// A bound Unix socket, left in the folder once closed.
void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the copy below takes one byte more than the path's size for the closing
  // NUL.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Follows links, and gives an all-zero struct with a recorded failure when the path cannot be
// looked at.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(FolderListing, TellsFilesFoldersHiddenAndSystemEntriesApart) {
  TempDir tmp;
  tmp.Write("file", "12345");
  tmp.Write(".hidden", "1");
  tmp.MakeDir("folder");
  tmp.MakeDir(".dotfolder");
  // Link targets are relative, so they resolve inside the temporary folder. "nowhere" is never
  // made and "loop" points at itself, so neither can be followed to anything.
  ASSERT_EQ(::symlink("file", (tmp / "link_to_file").c_str()), 0);
  ASSERT_EQ(::symlink("folder", (tmp / "link_to_folder").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (tmp / "loop").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (tmp / "device").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  MakeSocket(tmp / "socket");

  struct Expected {
    bool is_folder, is_hidden, is_system;
    std::uint64_t length;
  };
  // A link is judged by what it leads to: link_to_file has length 5, the size of "12345", not 4,
  // the size of the link's own text "file". Links that lead nowhere or to a device count as system
  // entries, as do the fifo and the socket.
  const std::map<std::string, Expected> expected = {
      {"file", {false, false, false, 5}},         {".hidden", {false, true, false, 1}},
      {"folder", {true, false, false, 0}},        {".dotfolder", {true, true, false, 0}},
      {"link_to_file", {false, false, false, 5}}, {"link_to_folder", {true, false, false, 0}},
      {"dangling", {false, false, true, 0}},      {"loop", {false, false, true, 0}},
      {"device", {false, false, true, 0}},        {"fifo", {false, false, true, 0}},
      {"socket", {false, false, true, 0}},
  };
  for (const bool want_length : {true, false}) {
    SCOPED_TRACE(want_length ? "lengths with the listing" : "lengths on request");
    const auto entries = ListAll(tmp.Path(), want_length);
    ASSERT_EQ(entries.size(), expected.size());  // "." and ".." are not listed
    for (const auto& [name, e] : expected) {
      SCOPED_TRACE(name);
      ASSERT_EQ(entries.count(name), 1u);
      const FolderEntry& got = entries.at(name);
      EXPECT_EQ(got.is_folder, e.is_folder);
      EXPECT_EQ(got.is_hidden, e.is_hidden);
      EXPECT_EQ(got.is_system, e.is_system);
      // Lengths are compared for plain files alone; the zeros in the table for folders and system
      // entries are only fillers.
      if (!e.is_folder && !e.is_system) {
        EXPECT_EQ(got.length, e.length);
      }
    }
  }
}

TEST(FolderListing, LengthOnRequestFailsForAFileGoneMeanwhile) {
  TempDir tmp;
  tmp.Write("going", "123");
  const auto listing = FolderListing::Open(tmp.Path());
  ASSERT_NE(listing, nullptr);
  FolderEntry entry;
  // The entry is taken without its length, so that the file can be removed between the listing and
  // the request for the length.
  ASSERT_TRUE(listing->Next(entry, false));
  ASSERT_EQ(entry.name, "going");
  ASSERT_EQ(::unlink((tmp / "going").c_str()), 0);
  EXPECT_FALSE(listing->TakeLength(entry));
  // The failed length does not disturb the listing: its single entry was already given, so it
  // simply ends.
  EXPECT_FALSE(listing->Next(entry, false));
}

TEST(FolderListing, LengthsBeyond32Bits) {
  TempDir tmp;
  const std::string big = tmp.Write("big", "");
  // 6000000000 is above 4294967296, so a length cut to 32 bits would come out as 1705032704 and
  // fail the comparison.
  ASSERT_EQ(::truncate(big.c_str(), 6000000000LL), 0);  // sparse
  for (const bool want_length : {true, false}) {
    const auto entries = ListAll(tmp.Path(), want_length);
    ASSERT_EQ(entries.count("big"), 1u);
    EXPECT_EQ(entries.at("big").length, 6000000000ULL);
  }
}

// Opening says why a folder cannot be listed; a folder below a path longer than PATH_MAX is
// listed like any other.
TEST(FolderListing, OpensFoldersOnlyAndSaysWhyNot) {
  TempDir tmp;
  tmp.Write("sub/inner", "1");
  const std::string file = tmp.Write("file", "1");
  const std::string deep = tmp.MakeDeepDir(5000);
  test::WriteFile(deep + "/far.txt", "12345");
  const struct {
    std::string path;
    int error;  // 0: it opens
  } cases[] = {
      {tmp / "sub", 0},
      {tmp / "sub/", 0},
      {tmp / "sub//", 0},
      {deep, 0},
      {deep + "/", 0},
      {tmp / "missing", ENOENT},
      {file, ENOTDIR},
      {file + "/", ENOTDIR},
      {"", ENOENT},
      {deep + "/missing/", ENOENT},
      {deep + "/far.txt", ENOTDIR},
  };
  for (const auto& c : cases) {
    // The deep paths run to thousands of characters, so only their last 40 are shown in a failure.
    SCOPED_TRACE(c.path.size() > 300 ? "..." + c.path.substr(c.path.size() - 40) : c.path);
    // Starts at a value no case expects, so a successful Open has to set it to 0 itself for the
    // check to pass.
    int error = -1;
    const auto listing = FolderListing::Open(c.path, &error);
    EXPECT_EQ(listing != nullptr, c.error == 0);
    EXPECT_EQ(error, c.error) << std::strerror(error);
    if (listing) {
      EXPECT_EQ(listing->Error(), 0);
    }
  }
  // Opening is not enough for the deep folder: taking a length on request and finding the identity
  // by path must work below PATH_MAX too.
  const auto entries = ListAll(deep, /*want_length=*/false);
  ASSERT_EQ(entries.count("far.txt"), 1u);
  EXPECT_EQ(entries.at("far.txt").length, 5u);
  FolderId by_path;
  EXPECT_TRUE(FolderIdentity(deep, by_path));
  EXPECT_EQ(by_path, FolderListing::Open(deep)->Identity());
}

// What a user who is not root meets (root reads every folder whatever its mode): a folder
// that may not be listed is refused with EACCES; one that may be listed but not searched
// gives its names but not what they are, and says so.
TEST(FolderListing, AFolderTheUserMayNotReadSaysSo) {
  // The temporary folder itself is made searchable for others, or the child running as nobody
  // could be stopped before it reached the two folders under test. Their modes are taken away only
  // after the files inside are written.
  TempDir tmp;
  ::chmod(tmp.Path().c_str(), 0755);
  tmp.Write("locked/inner", "1");
  tmp.Write("unsearchable/file", "12");
  tmp.Write("unsearchable/other", "123");
  ::chmod((tmp / "locked").c_str(), 0);
  ::chmod((tmp / "unsearchable").c_str(), 0444);
  // The child only builds text and the comparison is made here. The modes are put back straight
  // after it, before the skip or any failed check can leave the test, so that the folders can be
  // removed again.
  const auto outcome = test::RunInChild(
      [&] {
        std::string text;
        int error = 0;
        text += FolderListing::Open(tmp / "locked", &error) ? "listed" : "refused";
        text += " " + std::to_string(error) + "\n";
        const auto listing = FolderListing::Open(tmp / "unsearchable", &error);
        if (!listing) return text + "unsearchable refused " + std::to_string(error);
        FolderEntry entry;
        int names = 0, lengths = 0;
        // Mode 0444 lets names be read but nothing inside be looked at, so both files count as
        // names and neither as a length. Error() is read after the loop, since Next giving false
        // does not tell a plain end from a failure.
        while (listing->Next(entry, /*want_length=*/false)) {
          ++names;
          if (listing->TakeLength(entry)) ++lengths;
        }
        return text + std::to_string(names) + " names, " + std::to_string(lengths) +
               " lengths, error " + std::to_string(listing->Error());
      },
      /*as_nobody=*/true);
  ::chmod((tmp / "locked").c_str(), 0755);
  ::chmod((tmp / "unsearchable").c_str(), 0755);
  if (outcome.exit_code == test::kCannotDrop) GTEST_SKIP() << "cannot switch to nobody here";
  EXPECT_EQ(outcome.text, "refused " + std::to_string(EACCES) + "\n2 names, 0 lengths, error " +
                              std::to_string(EACCES));
}

TEST(FolderIdentity, NamesTheFolderReachedByPathAndByTheOpenedListing) {
  TempDir tmp;
  const std::string folder = tmp.MakeDir("folder");
  const std::string file = tmp.Write("file", "1");
  ASSERT_EQ(::symlink("folder", (tmp / "link").c_str()), 0);
  const struct stat st = StatOf(folder);
  // The identity is the device and inode that stat gives for the folder, so the link to it must
  // give the same pair, with or without the slash at its end.
  const FolderId expected{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino)};

  for (const std::string& path : {folder, folder + "/", tmp / "link/", tmp / "link"}) {
    SCOPED_TRACE(path);
    FolderId by_path;
    ASSERT_TRUE(FolderIdentity(path, by_path));
    EXPECT_EQ(by_path, expected);
    const auto listing = FolderListing::Open(path);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(listing->Identity(), expected);
  }
  // A path that exists but is no folder is refused just like a missing one.
  FolderId none;
  EXPECT_FALSE(FolderIdentity(file, none));
  EXPECT_FALSE(FolderIdentity(tmp / "missing", none));
}

// What came of opening path in a forked child whose every descriptor slot is taken (a
// limit of 32, all of it used): "listing", "none" (as for a folder that cannot be listed), or
// "error: <text>" for an Error.
std::string OpenWithEveryDescriptorTaken(const std::string& path) {
  // Made before the fork, so the child already holds its way to answer and needs no new descriptor
  // once all are taken.
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = test::ForkFlushed();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return "no child";
  }
  if (pid == 0) {
    // Both ends stay open, so that every descriptor from first on is a filler.
    const rlimit limit{32, 32};
    // Set in the child alone; the parent keeps its own limit and can go on opening files.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(1);
    // dup gives the lowest free number. The first copy therefore marks where the fillers begin,
    // and the loop goes on until no slot below 32 is left.
    const int first = ::dup(2);
    if (first < 0) ::_exit(1);
    while (::dup(2) >= 0) {
    }
    // If dup stopped for another reason the table may not be full, and the outcome would prove
    // nothing.
    if (errno != EMFILE) ::_exit(1);
    std::string text;
    try {
      text = FolderListing::Open(path) ? "listing" : "none";
    } catch (const Error& e) {
      // Freed before the exception is looked at: UBSan's check of the virtual call tests
      // memory through a pipe of its own.
      ::close_range(static_cast<unsigned>(first), ~0u, 0);
      text = std::string("error: ") + e.what();
    }
    // Sent through the inherited pipe end. A child that gives up earlier sends nothing, and the
    // empty text it leaves matches none of the expected outcomes.
    if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's write end had to be closed first: otherwise read would never see the end of the
  // pipe, and this loop would wait forever after the child has gone.
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fds[0]);
  (void)test::Reap(pid);
  return text;
}

TEST(FolderListing, OutOfDescriptorsIsAnErrorNotAnEmptyFolder) {
  TempDir tmp;
  tmp.Write("sub/file", "1");
  const std::string path = tmp / "sub/";
  // The message must hold the path as it was given, with its closing slash. "none" here would mean
  // that a lack of descriptors had been taken for a folder that cannot be listed.
  EXPECT_EQ(OpenWithEveryDescriptorTaken(path),
            std::string("error: ") + kCannotOpen + " \"" + path + "\": " + std::strerror(EMFILE));
  // The same folder opens once a descriptor is free.
  EXPECT_NE(FolderListing::Open(path), nullptr);
}

}  // namespace
}  // namespace morvelin
