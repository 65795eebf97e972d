#include "platform/InputFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/ShareLock.h"
#include "support/OpenFailures.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::RandomBytes;
using test::TempDir;

std::string ReadAll(InputFile& file) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const std::optional<std::size_t> n = file.Read(buffer, sizeof buffer);
    if (!n) throw std::runtime_error("read error");
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

// The text of the Error that f throws, or "" when it throws none.
template <typename F>
std::string ErrorText(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(InputFile, ReadsTheContentAndKeepsTheLengthTakenAtOpening) {
  TempDir dir;
  const std::string content = RandomBytes(10000, 3);
  const std::string path = dir.Write("data.bin", content);
  InputFile file = InputFile::Open(path);
  EXPECT_EQ(file.Length(), content.size());
  EXPECT_EQ(file.Path(), path);

  // Growing the file afterwards changes neither the length nor what a reader relies on.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "more", 4), 4);
  ::close(fd);
  EXPECT_EQ(file.Length(), content.size());
  EXPECT_EQ(ReadAll(file), content + "more");

  // A move keeps the open file; the moved-from object holds nothing.
  InputFile moved = InputFile::Open(path);
  InputFile target = std::move(moved);
  EXPECT_EQ(target.Length(), content.size() + 4);
  EXPECT_FALSE(moved.Read(nullptr, 0).has_value());
}

TEST(InputFile, OpenFailuresNameTheFileAndTheReason) {
  TempDir dir;
  test::OpenFailures failures(dir);
  for (const test::OpenFailure& c : failures.Cases()) {
    SCOPED_TRACE(c.name);
    std::optional<test::OpenedAsNobody> nobody;
    if (c.as_nobody) nobody.emplace();
    const std::string text = ErrorText([&] { (void)InputFile::Open(c.path); });
    EXPECT_EQ(text, std::string(kCannotOpen) + " \"" + c.path + "\": " + c.reason);
    EXPECT_EQ(ErrorText([&] { (void)ReadWholeFile(c.path); }), text);
  }
  failures.ReleaseWriter();
  EXPECT_EQ(ReadWholeFile(failures.Held()), "abc");
}

// A file whose path is longer than PATH_MAX is opened and read as any other, and one missing
// there is named by its whole path.
TEST(InputFile, ReadsAFileBelowAPathOfAnyLength) {
  TempDir dir;
  const std::string deep = dir.MakeDeepDir(5000);
  const std::string content = RandomBytes(70000, 5);
  const std::string path = test::WriteFile(deep + "/far.bin", content);
  InputFile file = InputFile::Open(path);
  EXPECT_EQ(file.Length(), content.size());
  EXPECT_EQ(ReadAll(file), content);
  EXPECT_EQ(ReadWholeFile(path), content);
  EXPECT_EQ(ReadFileToEnd(path), content);
  const std::string missing = deep + "/missing.bin";
  const std::string reason =
      std::string(kCannotOpen) + " \"" + missing + "\": " + std::strerror(ENOENT);
  EXPECT_EQ(ErrorText([&] { (void)InputFile::Open(missing); }), reason);
  EXPECT_EQ(ErrorText([&] { (void)ReadFileToEnd(missing); }), reason);
}

TEST(InputFile, ReadersShareTheFileButKeepWritersOut) {
  TempDir dir;
  const std::string path = dir.Write("shared.bin", "abc");
  {
    InputFile first = InputFile::Open(path);
    InputFile second = InputFile::Open(path);  // readers do not exclude each other
    const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    errno = 0;
    EXPECT_FALSE(share_lock::Take(writer, F_WRLCK));
    EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << std::strerror(errno);
    ::close(writer);
  }
  // Closing the readers releases their locks.
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_TRUE(share_lock::Take(writer, F_WRLCK));
  ::close(writer);
}

TEST(ReadWholeFile, GivesEveryByteOfTheFile) {
  TempDir dir;
  struct Case {
    std::string_view name;
    std::string bytes;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"NUL and line ends kept", std::string("a\0b\r\nc\rd\n", 9)},
      {"several megabytes", RandomBytes((std::size_t{3} << 20) + 5, 9)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadWholeFile(dir.Write(std::string(c.name), c.bytes)), c.bytes);
  }
}

// A file that shrinks after it was opened brings fewer bytes than its length; so do sysfs
// attributes, whose length is one page whatever they hold.
TEST(ReadWholeFile, FewerBytesThanTheLengthIsAReadError) {
  TempDir dir;
  const std::string path = dir.Write("shrinks.bin", RandomBytes(5000, 1));
  InputFile file = InputFile::Open(path);
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  EXPECT_EQ(file.Length(), 5000u);
  char buffer[8192];
  EXPECT_EQ(file.Read(buffer, sizeof buffer), std::optional<std::size_t>(100));
  EXPECT_EQ(file.Read(buffer, sizeof buffer), std::optional<std::size_t>(0));

  const char* const sysfs = "/sys/devices/system/cpu/online";
  struct stat st {};
  if (::stat(sysfs, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 64) {
    GTEST_SKIP() << sysfs << " is not there to read";
  }
  const std::string text = ErrorText([&] { (void)ReadWholeFile(sysfs); });
  EXPECT_EQ(text.rfind(std::string(kCannotRead) + " \"" + sysfs + "\": ", 0), 0u) << text;
}

// The window's text files: read to their end whatever length they show, by a plain reader that
// a writer's share lock does not keep out; failures worded as every other file's.
TEST(ReadFileToEnd, ReadsWhatTheSystemGivesAndNamesEveryFailure) {
  TempDir dir;
  const std::string bytes = RandomBytes(200000, 4);  // more than one read's buffer
  const std::string file = dir.Write("big.bin", bytes);
  EXPECT_EQ(ReadFileToEnd(file), bytes);
  EXPECT_EQ(ReadFileToEnd(dir.Write("empty.txt", "")), "");
  // procfs files show no length and still hold text.
  EXPECT_NE(ReadFileToEnd("/proc/self/stat"), "");

  const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(share_lock::Take(writer, F_WRLCK));
  EXPECT_EQ(ReadFileToEnd(file), bytes);
  ::close(writer);

  struct Case {
    std::string_view name;
    std::string path;
    const char* action;
    int reason;
  };
  const Case kCases[] = {
      {"missing", dir / "missing.txt", kCannotOpen, ENOENT},
      {"empty path", "", kCannotOpen, ENOENT},
      {"folder", dir.MakeDir("folder"), kCannotOpen, EISDIR},
      // Opens, and refuses the read of what is not mapped at offset 0.
      {"read error", "/proc/self/mem", kCannotRead, EIO},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorText([&] { (void)ReadFileToEnd(c.path); }),
              std::string(c.action) + " \"" + c.path + "\": " + std::strerror(c.reason));
  }
}

}  // namespace
}  // namespace morvelin
