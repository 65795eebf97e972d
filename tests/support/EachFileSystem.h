#pragma once

// One check on every kind of file system a library may lie on: ext4 (the temporary folder's
// own) and tmpfs (/dev/shm) for anyone, and as root also a fresh btrfs and an overlayfs whose
// files lie in its lower layer. Each gets a fresh folder; fill makes the files, then check
// looks at them. Folders and mounts go when each round ends.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/Mounts.h"
#include "support/TempDir.h"

namespace morvelin::test {

// top: a folder of the file system, open to every user (tests run the programs as nobody).
inline void OnEachFileSystem(const std::function<void(const std::string& top)>& fill,
                             const std::function<void(const std::string& top)>& check) {
  for (const char* base : {"", "/dev/shm"}) {
    SCOPED_TRACE(*base ? "tmpfs" : "the temporary folder's file system (ext4 here)");
    TempDir dir(base);
    ::chmod(dir.Path().c_str(), 0755);
    fill(dir.Path());
    check(dir.Path());
  }
  if (::geteuid() != 0) {
    std::cout << "btrfs and overlayfs left out: mounting them needs root\n";
    return;
  }
  for (const auto& [name, kind] :
       {std::pair{"btrfs", Fs::kBtrfs}, std::pair{"overlayfs", Fs::kOverlay}}) {
    SCOPED_TRACE(name);
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::string m = dir / "m";
    const FreshFs fs(kind, dir.Path(), m, [&](const std::string& top) {
      ::chmod(top.c_str(), 0755);
      fill(top);
    });
    ASSERT_TRUE(fs.Ok()) << fs.Why();
    ::chmod(m.c_str(), 0755);
    check(m);
  }
}

}  // namespace morvelin::test
