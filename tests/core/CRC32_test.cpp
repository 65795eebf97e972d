#include "core/CRC32.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/RecordLine.h"
#include "platform/Error.h"
#include "platform/ShareLock.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::RandomBytes;
using test::TempDir;

constexpr CrcPath kAllPaths[] = {CrcPath::kTable, CrcPath::kSlicing16, CrcPath::kClmul128,
                                 CrcPath::kVpclmul256};

std::vector<CrcPath> AvailablePaths() {
  std::vector<CrcPath> paths;
  for (CrcPath p : kAllPaths) {
    if (CrcPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}

// The whole computation as a caller does it: start at 0xFFFFFFFF, complement at the end.
std::uint32_t Crc(CrcPath path, std::string_view bytes) {
  std::uint32_t v = 0xFFFFFFFFu;
  UpdateCrc32With(path, bytes.data(), bytes.size(), v);
  return ~v;
}

std::uint32_t Reference(const unsigned char* data, std::size_t count, std::uint32_t v) {
  UpdateCrc32With(CrcPath::kTable, data, count, v);
  return v;
}

TEST(UpdateCrc32, EveryPathGivesThePublishedCheckValues) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::uint32_t crc;
  };
  std::string ascending(32, '\0');
  for (int i = 0; i < 32; ++i) ascending[i] = static_cast<char>(i);
  std::string ramp;
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 256; ++i) ramp.push_back(static_cast<char>(i));
  }
  const Case kCases[] = {
      {"empty", "", 0x00000000u},
      {"a", "a", 0xE8B7BE43u},
      {"abc", "abc", 0x352441C2u},
      {"check string", "123456789", 0xCBF43926u},
      {"fox", "The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {"32 zero bytes", std::string(32, '\0'), 0x190A55ADu},
      {"32 bytes 0xFF", std::string(32, '\xFF'), 0xFF6CAB0Bu},
      {"bytes 0..31", ascending, 0x91267E8Au},
      {"bytes 0..255 four times", ramp, 0xB70B4C26u},
  };
  for (CrcPath path : AvailablePaths()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(CrcPathName(path)) + ": " + std::string(c.name));
      EXPECT_EQ(Crc(path, c.bytes), c.crc);
    }
  }
  std::uint32_t v = 0xFFFFFFFFu;
  UpdateCrc32("123456789", 9, v);
  EXPECT_EQ(~v, 0xCBF43926u) << "dispatched path " << CrcPathName(ChosenCrcPath());
}

TEST(UpdateCrc32, ChoosesTheWidestPathTheCpuOffers) {
  CrcPath widest = CrcPath::kSlicing16;
  if (CrcPathAvailable(CrcPath::kClmul128)) widest = CrcPath::kClmul128;
  if (CrcPathAvailable(CrcPath::kVpclmul256)) widest = CrcPath::kVpclmul256;
  EXPECT_EQ(ChosenCrcPath(), widest);
  std::cout << "chosen CRC path: " << CrcPathName(ChosenCrcPath()) << "\n";
}

// Every length from 0 to 1100 covers each path's thresholds and all tail lengths; the odd
// large sizes run the main loops many rounds with every kind of remainder. Each buffer is
// also taken at several misalignments and with a running value other than the usual one.
TEST(UpdateCrc32, EveryPathMatchesTheTableLoopForAnyLengthAlignmentAndValue) {
  const std::string data = RandomBytes(1 << 20 | 4096, 7);
  const auto* base = reinterpret_cast<const unsigned char*>(data.data());
  constexpr std::size_t kOffsets[] = {0, 1, 3, 7, 8, 15, 16, 31, 33, 63};
  constexpr std::uint32_t kValues[] = {0xFFFFFFFFu, 0u, 0x12345678u};
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (std::size_t n : {4095u, 4096u, 4097u, 65535u, 65536u + 77u, 300001u, (1u << 20) + 13u}) {
    lengths.push_back(n);
  }
  for (CrcPath path : AvailablePaths()) {
    SCOPED_TRACE(CrcPathName(path));
    int failures = 0;
    for (std::size_t n : lengths) {
      for (std::size_t off : kOffsets) {
        for (std::uint32_t start : kValues) {
          std::uint32_t got = start;
          UpdateCrc32With(path, base + off, n, got);
          const std::uint32_t want = Reference(base + off, n, start);
          if (got != want && ++failures <= 5) {
            ADD_FAILURE() << "length " << n << " offset " << off << " start " << std::hex << start
                          << ": got " << got << " want " << want;
          }
        }
      }
    }
    EXPECT_EQ(failures, 0);
  }
}

// A value carried over from one call to the next must give the same as one call over the
// whole buffer, wherever the buffer is cut.
TEST(UpdateCrc32, SplitBuffersGiveTheSameAsOnePass) {
  for (std::size_t size : {257u, 1031u, 3001u}) {
    const std::string data = RandomBytes(size, size);
    const std::uint32_t whole = Crc(CrcPath::kTable, data);
    for (CrcPath path : AvailablePaths()) {
      SCOPED_TRACE(std::string(CrcPathName(path)) + " size " + std::to_string(size));
      int failures = 0;
      for (std::size_t cut = 0; cut <= size; ++cut) {
        std::uint32_t v = 0xFFFFFFFFu;
        UpdateCrc32With(path, data.data(), cut, v);
        UpdateCrc32With(path, data.data() + cut, size - cut, v);
        if (~v != whole && ++failures <= 5) ADD_FAILURE() << "cut at " << cut;
      }
      EXPECT_EQ(failures, 0);
    }
  }
}

TEST(FileCrc32, GivesTheCrcOfTheWholeContent) {
  TempDir dir;
  struct Case {
    std::string_view name;
    std::string bytes;
    std::uint32_t crc;
  };
  const Case kCases[] = {
      {"empty", "", 0u},
      {"abc", "abc", 0x352441C2u},
      {"check string", "123456789", 0xCBF43926u},
      {"NUL bytes", std::string(32, '\0'), 0x190A55ADu},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const FileCrc r = FileCrc32(dir.Write(std::string(c.name) + ".bin", c.bytes));
    EXPECT_EQ(r.crc, c.crc);
    EXPECT_EQ(r.error, 0);
  }
  EXPECT_EQ(CrcText(FileCrc32(dir / "abc.bin").crc), "00891568578");
  EXPECT_EQ(CrcText(FileCrc32(dir / "empty.bin").crc), "00000000000");
}

TEST(FileCrc32, StreamsFilesLargerThanOneReadChunk) {
  TempDir dir;
  // Several megabytes and an odd length: more than any sensible chunk, and a last chunk
  // that is not full.
  for (std::size_t size : {(std::size_t{1} << 20) + 1, std::size_t{9} * 1000 * 1000 + 7}) {
    SCOPED_TRACE(size);
    const std::string data = RandomBytes(size, 11);
    const FileCrc r = FileCrc32(dir.Write("big.bin", data));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.crc, Crc(CrcPath::kTable, data));
  }
}

// Sets the file-system user of the calling thread for its lifetime. Leaving uid 0 also
// drops the capability to override file permissions, so root can test "access denied".
class FsUid {
 public:
  explicit FsUid(uid_t uid) : old_(static_cast<uid_t>(::setfsuid(uid))) {}
  ~FsUid() { ::setfsuid(old_); }
  FsUid(const FsUid&) = delete;
  FsUid& operator=(const FsUid&) = delete;

 private:
  uid_t old_;
};

TEST(FileCrc32, FailuresToOpenPropagateAsErrorsNamingTheFile) {
  TempDir dir;
  const std::string missing = dir / "missing.bin";
  const std::string folder = dir.MakeDir("folder");
  const std::string secret = dir.Write("secret.bin", "abc");
  ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
  const std::string held = dir.Write("held.bin", "abc");
  const int writer = ::open(held.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(share_lock::Take(writer, F_WRLCK));

  struct Case {
    std::string_view name;
    std::string path;
    std::string_view reason;
    bool as_nobody;
  };
  const Case kCases[] = {
      {"missing", missing, std::strerror(ENOENT), false},
      {"folder", folder, std::strerror(EISDIR), false},
      {"no access", secret, std::strerror(EACCES), true},
      {"held open for writing", held, "held open for writing", false},
  };
  // Another user must be able to reach the file that it may not read.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Root reads every file, so the denied open runs as nobody; the file-system uid is the
    // calling thread's alone.
    const bool switch_user = c.as_nobody && ::geteuid() == 0;
    FsUid user(switch_user ? 65534 : ::geteuid());
    try {
      (void)FileCrc32(c.path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(kCannotOpen), std::string::npos) << text;
      EXPECT_NE(text.find("\"" + c.path + "\""), std::string::npos) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
  }
  ::close(writer);
  // Once the writer has closed, the file reads normally.
  EXPECT_EQ(FileCrc32(held).crc, 0x352441C2u);
}

// sysfs attributes report a length of one page but hold a few bytes: a regular file that
// brings fewer bytes than its length, as a file cut short while it is read does.
TEST(FileCrc32, FewerBytesThanTheLengthIsAReadErrorWithCrcZero) {
  const char* const kCandidates[] = {"/sys/devices/system/cpu/online", "/sys/kernel/profiling",
                                     "/sys/kernel/mm/transparent_hugepage/enabled"};
  for (const char* path : kCandidates) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
    // What a plain read loop gets from it, to be sure the length really is too long.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[8192];
    ssize_t total = 0, n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) total += n;
    ::close(fd);
    if (n < 0 || total == 0 || total >= st.st_size) continue;
    SCOPED_TRACE(path);
    const FileCrc r = FileCrc32(path);
    EXPECT_EQ(r.error, 1);
    EXPECT_EQ(r.crc, 0u);
    return;
  }
  GTEST_SKIP() << "no file whose length exceeds its content (sysfs not mounted)";
}

}  // namespace
}  // namespace morvelin
