// Whether a file's bytes were in memory or had to come from the device: the input file's read
// that says so, and FileCrc32's count of the files it read from the device.
#include "core/DeviceReads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CRC32.h"
#include "platform/InputFile.h"
#include "support/OutOfMemory.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::InMemoryFileSystem;
using test::TempDir;
using test::WriteOutOfMemory;

// The temporary folder is on a disk (ext4 here); tmpfs is memory and never waits.
TEST(DeviceReads, AFileOutOfMemoryIsReadFromTheDeviceAndOneInMemoryIsNot) {
  TempDir dir;
  if (InMemoryFileSystem(dir.Path())) GTEST_SKIP() << "the temporary folder is on tmpfs: no disk";
  const std::string bytes = test::RandomBytes(200 * 1000, 3);
  const std::string cold = dir / "cold.bin", warm = dir / "warm.bin";
  WriteOutOfMemory(cold, bytes);
  test::WriteFile(warm, bytes);
  TempDir shm("/dev/shm");
  const std::string in_tmpfs = shm.Write("tmpfs.bin", bytes);
  std::vector<unsigned char> buffer(bytes.size());
  struct Case {
    const char* name;
    std::string path;
    bool from_device;
  };
  for (const Case& c : {Case{"out of memory", cold, true}, Case{"in memory", warm, false},
                        Case{"tmpfs", in_tmpfs, false}}) {
    SCOPED_TRACE(c.name);
    const InputFile file = InputFile::Open(c.path);
    bool from_device = false;
    std::size_t read = 0;
    while (read < bytes.size()) {
      const std::optional<std::size_t> got =
          file.ReadAtNotingDevice(buffer.data() + read, bytes.size() - read, read, from_device);
      ASSERT_TRUE(got.has_value());
      ASSERT_GT(*got, 0u);
      read += *got;
    }
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), bytes) << "the same bytes either way";
    EXPECT_EQ(from_device, c.from_device);
  }
}

TEST(DeviceReads, FileCrc32CountsTheFilesItReadFromTheDevice) {
  TempDir dir;
  if (InMemoryFileSystem(dir.Path())) GTEST_SKIP() << "the temporary folder is on tmpfs: no disk";
  const std::string bytes = test::RandomBytes(50 * 1000, 4);
  const std::string cold = dir / "cold.bin", warm = dir.Write("warm.bin", bytes);
  WriteOutOfMemory(cold, bytes);
  NoteDeviceReads(true);
  const std::uint64_t before = FilesReadFromDevice();
  EXPECT_EQ(FileCrc32(warm).error, 0);
  EXPECT_EQ(FilesReadFromDevice(), before);
  const FileCrc crc = FileCrc32(cold);
  EXPECT_EQ(crc.error, 0);
  EXPECT_EQ(crc.crc, FileCrc32(warm).crc);
  EXPECT_EQ(FilesReadFromDevice(), before + 1);
  EXPECT_EQ(FileCrc32(cold).error, 0);
  EXPECT_EQ(FilesReadFromDevice(), before + 1) << "read once, it is in memory now";

  // A thread that did not ask reads the file as well and counts nothing.
  NoteDeviceReads(false);
  WriteOutOfMemory(cold, bytes);
  const FileCrc unnoted = FileCrc32(cold);
  EXPECT_EQ(unnoted.error, 0);
  EXPECT_EQ(unnoted.crc, crc.crc);
  EXPECT_EQ(FilesReadFromDevice(), before + 1);
}

}  // namespace
}  // namespace morvelin
