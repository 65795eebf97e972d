// The facts of the block device below a folder, read from sysfs: on trees laid out as sysfs
// lays out a disk, and on file systems that have no block device.
#include "platform/StorageDevice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

struct Planted {
  const char* name;
  const char* disk;    // its folder's name, as in /sys/block
  const char* driver;  // what device/driver links to ("" for none)
  const char* rotational;
  const char* depth;
  int queues;
  bool partition;  // the folder looked at is a partition of the disk
  StorageDevice expected;
};

// Makes the disk's folder below dir and returns the folder to look at.
std::string Plant(const TempDir& dir, const Planted& p) {
  const std::string disk = dir.MakeDir(std::string("devices/") + p.disk);
  dir.Write(std::string("devices/") + p.disk + "/queue/rotational",
            std::string(p.rotational) + "\n");
  dir.Write(std::string("devices/") + p.disk + "/queue/nr_requests", std::string(p.depth) + "\n");
  dir.MakeDir(std::string("devices/") + p.disk + "/mq");
  for (int q = 0; q < p.queues; ++q)
    dir.MakeDir(std::string("devices/") + p.disk + "/mq/" + std::to_string(q));
  if (*p.driver) {
    dir.MakeDir(std::string("drivers/") + p.driver);
    dir.MakeDir(std::string("devices/") + p.disk + "/device");
    EXPECT_EQ(::symlink((dir / (std::string("drivers/") + p.driver)).c_str(),
                        (disk + "/device/driver").c_str()),
              0);
  }
  std::string looked_at = disk;
  if (p.partition) {
    looked_at = disk + "/" + p.disk + "1";
    dir.Write(std::string("devices/") + p.disk + "/" + p.disk + "1/partition", "1\n");
  }
  // Looked at through a link, as /sys/dev/block/MAJOR:MINOR is one.
  const std::string link = dir / (std::string("dev-") + p.name);
  EXPECT_EQ(::symlink(looked_at.c_str(), link.c_str()), 0);
  return link;
}

TEST(StorageDevice, ReadsTheDiskFactsOfADeviceOrOfThePartitionsDisk) {
  const auto device = [](bool rotational, bool virtual_disk, bool nvme, unsigned queues,
                         unsigned depth) {
    StorageDevice d;
    d.known = true;
    d.rotational = rotational;
    d.virtual_disk = virtual_disk;
    d.nvme = nvme;
    d.hardware_queues = queues;
    d.queue_depth = depth;
    return d;
  };
  const Planted cases[] = {
      {"virtio", "vda", "virtio_blk", "1", "256", 1, false, device(true, true, false, 1, 256)},
      {"virtio partition", "vdb", "virtio_blk", "1", "256", 1, true,
       device(true, true, false, 1, 256)},
      {"xen", "xvda", "vbd", "0", "32", 2, true, device(false, true, false, 2, 32)},
      {"nvme", "nvme0n1", "", "0", "1023", 16, true, device(false, false, true, 16, 1023)},
      {"sata ssd", "sda", "sd", "0", "64", 1, true, device(false, false, false, 1, 64)},
      {"spinning disk", "sdb", "sd", "1", "64", 1, false, device(true, false, false, 1, 64)},
      {"loop", "loop3", "", "1", "128", 1, false, device(true, true, false, 1, 128)},
      {"depth unreadable", "sdc", "sd", "0", "many", 0, false, device(false, false, false, 0, 0)},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const StorageDevice got = StorageDeviceAt(Plant(dir, c));
    EXPECT_EQ(got.known, c.expected.known);
    EXPECT_EQ(got.rotational, c.expected.rotational);
    EXPECT_EQ(got.virtual_disk, c.expected.virtual_disk);
    EXPECT_EQ(got.nvme, c.expected.nvme);
    EXPECT_EQ(got.hardware_queues, c.expected.hardware_queues);
    EXPECT_EQ(got.queue_depth, c.expected.queue_depth);
  }
}

// No queue folder, no such folder, a file system with no block device, a folder that is not
// there: nothing is known, and nothing is made up.
TEST(StorageDevice, KnowsNothingWhereTheSystemDescribesNoDisk) {
  TempDir dir;
  dir.Write("devices/md0/size", "10\n");
  for (const std::string& folder : {dir / "devices/md0", dir / "nothing"})
    EXPECT_FALSE(StorageDeviceAt(folder).known) << folder;
  TempDir shm("/dev/shm");
  EXPECT_FALSE(StorageDeviceOf(shm.Path()).known) << "tmpfs";
  EXPECT_FALSE(StorageDeviceOf(dir / "missing").known);
}

}  // namespace
}  // namespace morvelin
