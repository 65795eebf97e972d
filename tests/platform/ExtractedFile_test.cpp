// ExtractedFile::Create: the hidden file takes its name only where nothing stands, whatever
// stands there, and the file under the name is the one written through the object, from its
// creation on; on /tmp's file system, on a tmpfs, and below a path longer than PATH_MAX.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ExtractedFile.h"
#include "platform/PathAt.h"
#include "support/Mounts.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;
using test::WriteFile;

// What stands at a path, looked at through PathAt like the code under test: "" for nothing.
std::string Look(const std::string& path) {
  const PathAt at(path);
  struct stat st {};
  if (::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "";
  if (S_ISLNK(st.st_mode)) {
    char to[4096];
    const ssize_t n = ::readlinkat(at.Dir(), at.Name(), to, sizeof to);
    return "link to " + std::string(to, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  if (S_ISDIR(st.st_mode)) return "folder";
  const int fd = ::openat(at.Dir(), at.Name(), O_RDONLY | O_CLOEXEC);
  std::string content;
  char buffer[256];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    content.append(buffer, static_cast<std::size_t>(n));
  if (fd >= 0) ::close(fd);
  return "file " + content;
}

void Remove(const std::string& path) {
  const PathAt at(path);
  if (::unlinkat(at.Dir(), at.Name(), 0) != 0) (void)::unlinkat(at.Dir(), at.Name(), AT_REMOVEDIR);
}

struct Standing {
  const char* what;
  // Puts it at path, a name in folder.
  std::function<void(const std::string& path, const std::string& folder)> put;
};

// A link at path to to, a name beside it.
void Link(const std::string& to, const std::string& path) {
  const PathAt at(path);
  EXPECT_EQ(::symlinkat(to.c_str(), at.Dir(), at.Name()), 0);
}

const std::vector<Standing>& Taken() {
  static const std::vector<Standing> cases = {
      {"a file", [](const std::string& p, const std::string&) { WriteFile(p, "mine"); }},
      {"a link to nothing", [](const std::string& p, const std::string&) { Link("nowhere", p); }},
      {"a link to a file",
       [](const std::string& p, const std::string& folder) {
         WriteFile(folder + "/other", "other");
         Link("other", p);
       }},
      {"a folder",
       [](const std::string& p, const std::string&) {
         const PathAt at(p);
         EXPECT_EQ(::mkdirat(at.Dir(), at.Name(), 0755), 0);
       }},
  };
  return cases;
}

// Every case in folder, which exists.
void CheckIn(const std::string& folder) {
  const std::string name = folder + "/" + kExtractPrefix + "0123456789ab";

  // Nothing there: the name holds the file from its creation, empty, and then what is
  // written through the object; it goes with the object unless kept.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    int error = 0;
    {
      std::unique_ptr<ExtractedFile> file = ExtractedFile::Create(name, &error);
      ASSERT_NE(file, nullptr) << "errno " << error;
      EXPECT_EQ(Look(name), "file ");
      ASSERT_EQ(file->Write("content", 7), 0);
      EXPECT_EQ(Look(name), "file content");
      const PathAt at(name);
      struct stat st {};
      ASSERT_EQ(::fstatat(at.Dir(), at.Name(), &st, AT_SYMLINK_NOFOLLOW), 0);
      const std::optional<FileIdentity> identity = file->Identity();
      ASSERT_TRUE(identity.has_value());
      EXPECT_EQ(identity->inode, static_cast<std::uint64_t>(st.st_ino));
      EXPECT_EQ(st.st_nlink, 1u);
      if (keep) file->Keep();
    }
    EXPECT_EQ(Look(name), keep ? "file content" : "");
    Remove(name);
  }

  for (const Standing& c : Taken()) {
    SCOPED_TRACE(c.what);
    c.put(name, folder);
    const std::string before = Look(name);
    ASSERT_NE(before, "");
    int error = 0;
    EXPECT_EQ(ExtractedFile::Create(name, &error), nullptr);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(Look(name), before);
    EXPECT_EQ(Look(folder + "/nowhere"), "");
    Remove(name);
    Remove(folder + "/other");
  }
}

TEST(ExtractedFile, TakesItsNameOnlyWhereNothingStandsAndIsTheFileWrittenThere) {
  {
    SCOPED_TRACE("the temporary folder");
    const TempDir dir;
    CheckIn(dir.Path());
  }
  {
    SCOPED_TRACE("a path longer than PATH_MAX");
    const TempDir dir;
    const std::string deep = dir.MakeDeepDir(5000);
    CheckIn(deep);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root; the rest ran";
  SCOPED_TRACE("a tmpfs");
  const TempDir dir;
  const test::TmpfsMount mount(dir / "m", "size=4m");
  ASSERT_TRUE(mount.Mounted()) << mount.Reason();
  CheckIn(dir / "m");
}

}  // namespace
}  // namespace morvelin
