#include "platform/PosixIo.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::RandomBytes;
using test::ReadFileBytes;
using test::TempDir;

TEST(WriteFully, WritesEveryByteOrGivesTheSystemsReason) {
  TempDir dir;
  const std::string path = dir / "out.bin";
  const std::string bytes = RandomBytes((std::size_t{5} << 20) + 3, 2);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(posix_io::WriteFully(fd, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(posix_io::WriteFully(fd, bytes.data(), 0), 0);
  ::close(fd);
  EXPECT_EQ(ReadFileBytes(path), bytes);

  EXPECT_EQ(posix_io::WriteFully(fd, "x", 1), EBADF) << "a closed descriptor";
  // /dev/full refuses every write as a full disk does.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(posix_io::WriteFully(full, "line\n", 5), ENOSPC);
  ::close(full);
}

// A file-size limit cuts the first write short and refuses the next (EFBIG): the rest of a
// short write is asked for again, and the refusal is reported, not taken for success.
TEST(WriteFully, AShortWriteIsContinuedAndItsRefusalReported) {
  TempDir dir;
  const std::string path = dir / "limited.bin";
  const test::ChildOutcome child = test::RunInChild(
      [&path]() -> std::string {
        // The limit binds this process only, and never the test runner.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{10, 10};
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "not prepared";
        return std::to_string(posix_io::WriteFully(fd, "0123456789abcdefghij", 20));
      },
      /*as_nobody=*/false);
  ASSERT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.text, std::to_string(EFBIG));
  EXPECT_EQ(ReadFileBytes(path), "0123456789");
}

}  // namespace
}  // namespace morvelin
