#pragma once

#include <string>

namespace morvelin {

// What the system says of the block device a folder's file system lies on: the facts a
// run's thread count goes by. On Linux they come from sysfs (/sys/dev/block/MAJOR:MINOR, a
// partition's facts from its disk).
struct StorageDevice {
  // False when the folder lies on no block device the system describes (tmpfs, overlay,
  // btrfs's own device numbers, a network or FUSE file system) or it cannot be looked at;
  // the rest is then as here.
  bool known = false;
  bool rotational = false;  // the device calls itself a spinning disk
  // A virtual machine's disk (virtio, Xen) or a loop device: what it says of rotation tells
  // nothing of the storage behind it.
  bool virtual_disk = false;
  bool nvme = false;
  unsigned hardware_queues = 0;  // the block layer's queues to the device; 0 when not told
  unsigned queue_depth = 0;      // requests the block layer queues to it; 0 when not told
};

// The device below folder (which is stat'ed, links followed, at any path length).
StorageDevice StorageDeviceOf(const std::string& folder);

// The device a sysfs block-device folder describes (/sys/dev/block/MAJOR:MINOR or a folder
// laid out like it, which tests make): exposed so that the reading can be tried on a tree
// of its own.
StorageDevice StorageDeviceAt(const std::string& sysfs_folder);

}  // namespace morvelin
