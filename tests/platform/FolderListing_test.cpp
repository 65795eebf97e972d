#include "platform/FolderListing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

std::map<std::string, FolderEntry> ListAll(const std::string& path, bool want_length) {
  std::map<std::string, FolderEntry> entries;
  const auto listing = FolderListing::Open(path);
  if (!listing) return entries;
  FolderEntry entry;
  while (listing->Next(entry, want_length)) {
    if (!want_length && !entry.is_folder && !entry.is_system) {
      EXPECT_TRUE(listing->TakeLength(entry)) << entry.name;
    }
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
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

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
  ASSERT_EQ(::symlink("file", (tmp / "link_to_file").c_str()), 0);
  ASSERT_EQ(::symlink("folder", (tmp / "link_to_folder").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (tmp / "loop").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (tmp / "device").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  MakeSocket(tmp / "socket");
  const struct stat folder = StatOf(tmp / "folder");
  const struct stat dotfolder = StatOf(tmp / ".dotfolder");

  struct Expected {
    bool is_folder, is_hidden, is_system;
    std::uint64_t length;
    const struct stat* identity;
  };
  const std::map<std::string, Expected> expected = {
      {"file", {false, false, false, 5, nullptr}},
      {".hidden", {false, true, false, 1, nullptr}},
      {"folder", {true, false, false, 0, &folder}},
      {".dotfolder", {true, true, false, 0, &dotfolder}},
      {"link_to_file", {false, false, false, 5, nullptr}},
      {"link_to_folder", {true, false, false, 0, &folder}},
      {"dangling", {false, false, true, 0, nullptr}},
      {"loop", {false, false, true, 0, nullptr}},
      {"device", {false, false, true, 0, nullptr}},
      {"fifo", {false, false, true, 0, nullptr}},
      {"socket", {false, false, true, 0, nullptr}},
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
      if (!e.is_folder && !e.is_system) {
        EXPECT_EQ(got.length, e.length);
      }
      if (e.identity != nullptr) {
        EXPECT_EQ(got.device, static_cast<std::uint64_t>(e.identity->st_dev));
        EXPECT_EQ(got.inode, static_cast<std::uint64_t>(e.identity->st_ino));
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
  ASSERT_TRUE(listing->Next(entry, false));
  ASSERT_EQ(entry.name, "going");
  ASSERT_EQ(::unlink((tmp / "going").c_str()), 0);
  EXPECT_FALSE(listing->TakeLength(entry));
  EXPECT_FALSE(listing->Next(entry, false));
}

TEST(FolderListing, RewindGivesTheSameEntriesWithoutReadingAgain) {
  TempDir tmp;
  for (int i = 0; i < 50; ++i) tmp.Write("f" + std::to_string(i), std::string(i, 'x'));
  tmp.MakeDir("sub");
  const auto listing = FolderListing::Open(tmp.Path(), /*replayable=*/true);
  ASSERT_NE(listing, nullptr);

  // A first pass stopped halfway, lengths taken for some files only.
  std::vector<std::string> first;
  FolderEntry entry;
  for (int i = 0; i < 20 && listing->Next(entry, false); ++i) {
    first.push_back(entry.name);
    if (i % 2 == 0 && !entry.is_folder) {
      ASSERT_TRUE(listing->TakeLength(entry));
    }
  }
  // Entries removed now no longer exist on disk; replayed ones come back all the same,
  // those never taken report the loss when their length is asked for.
  for (int i = 0; i < 50; ++i) ::unlink((tmp / ("f" + std::to_string(i))).c_str());

  ASSERT_TRUE(listing->Rewind());
  std::vector<std::string> again;
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_TRUE(listing->Next(entry, false));
    again.push_back(entry.name);
    if (entry.is_folder) continue;
    const std::uint64_t expected = std::stoull(entry.name.substr(1));
    if (i % 2 == 0) {
      ASSERT_TRUE(listing->TakeLength(entry)) << entry.name;
      EXPECT_EQ(entry.length, expected);
    } else {
      EXPECT_FALSE(listing->TakeLength(entry)) << entry.name;
    }
  }
  EXPECT_EQ(again, first);

  const auto once = FolderListing::Open(tmp.Path());
  ASSERT_NE(once, nullptr);
  EXPECT_FALSE(once->Rewind());
}

TEST(FolderListing, LengthsBeyond32Bits) {
  TempDir tmp;
  const std::string big = tmp.Write("big", "");
  ASSERT_EQ(::truncate(big.c_str(), 6000000000LL), 0);  // sparse
  for (const bool want_length : {true, false}) {
    const auto entries = ListAll(tmp.Path(), want_length);
    ASSERT_EQ(entries.count("big"), 1u);
    EXPECT_EQ(entries.at("big").length, 6000000000ULL);
  }
}

TEST(FolderListing, OpensFoldersOnly) {
  TempDir tmp;
  tmp.Write("sub/inner", "1");
  const std::string file = tmp.Write("file", "1");
  EXPECT_NE(FolderListing::Open(tmp / "sub"), nullptr);
  EXPECT_NE(FolderListing::Open(tmp / "sub/"), nullptr);
  EXPECT_NE(FolderListing::Open(tmp / "sub//"), nullptr);
  EXPECT_EQ(FolderListing::Open(tmp / "missing"), nullptr);
  EXPECT_EQ(FolderListing::Open(file), nullptr);
  EXPECT_EQ(FolderListing::Open(file + "/"), nullptr);
  EXPECT_EQ(FolderListing::Open(""), nullptr);

  // Root reads every folder whatever its mode, so the refusal shows only for other users.
  if (::geteuid() != 0) {
    const std::string locked = tmp.MakeDir("locked");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(FolderListing::Open(locked), nullptr);
  }
}

TEST(FolderIdentity, NamesTheFolderReached) {
  TempDir tmp;
  const std::string folder = tmp.MakeDir("folder");
  const std::string file = tmp.Write("file", "1");
  ASSERT_EQ(::symlink("folder", (tmp / "link").c_str()), 0);
  const struct stat st = StatOf(folder);

  std::uint64_t device = 0, inode = 0;
  for (const std::string& path : {folder, folder + "/", tmp / "link/", tmp / "link"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(FolderIdentity(path, device, inode));
    EXPECT_EQ(device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(inode, static_cast<std::uint64_t>(st.st_ino));
  }
  EXPECT_FALSE(FolderIdentity(file, device, inode));
  EXPECT_FALSE(FolderIdentity(tmp / "missing", device, inode));
}

}  // namespace
}  // namespace morvelin
