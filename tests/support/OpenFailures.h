#pragma once

// Files that opening for reading refuses, each with the reason its error must name: one table
// for every reader of input files (InputFile, FileCrc32), made afresh in a test's folder.

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ShareLock.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace morvelin::test {

struct OpenFailure {
  std::string_view name;
  std::string path;
  std::string reason;      // the whole reason text that follows the quoted path
  bool as_nobody = false;  // refused to every user but root: open it through OpenedAsNobody
};

// Makes in dir a missing name, a folder, a FIFO without a writer (which must fail at once,
// not wait for one), a file nobody but root may read, and a file another open file holds
// for writing, with that writer's lock, which is kept until ReleaseWriter() or the end.
// dir itself is opened to other users, so that nobody reaches the file it may not read.
class OpenFailures {
 public:
  explicit OpenFailures(const TempDir& dir) : held_(dir.Write("held.bin", "abc")) {
    const std::string fifo = dir / "pipe";
    const std::string secret = dir.Write("secret.bin", "abc");
    writer_ = ::open(held_.c_str(), O_WRONLY | O_CLOEXEC);
    if (::mkfifo(fifo.c_str(), 0600) != 0 || ::chmod(secret.c_str(), 0) != 0 ||
        ::chmod(dir.Path().c_str(), 0755) != 0 || writer_ < 0 ||
        !share_lock::Take(writer_, F_WRLCK))
      throw std::runtime_error("cannot make the files that fail to open: " +
                               std::string(std::strerror(errno)));
    cases_ = {
        {"missing", dir / "missing.bin", std::strerror(ENOENT)},
        {"folder", dir.MakeDir("folder"), std::strerror(EISDIR)},
        {"fifo", fifo, "not a regular file"},
        {"no access", secret, std::strerror(EACCES), true},
        {"held open for writing", held_, "file is held open for writing by another program"},
    };
  }
  OpenFailures(const OpenFailures&) = delete;
  OpenFailures& operator=(const OpenFailures&) = delete;
  ~OpenFailures() { ReleaseWriter(); }

  const std::vector<OpenFailure>& Cases() const { return cases_; }
  // The file held open for writing; it holds "abc".
  const std::string& Held() const { return held_; }
  void ReleaseWriter() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

 private:
  std::string held_;
  int writer_ = -1;
  std::vector<OpenFailure> cases_;
};

// While it lives, files are opened with nobody's file-system uid when the process runs as
// root (who opens every file); otherwise it changes nothing. The file-system uid is the
// calling thread's alone.
class OpenedAsNobody {
 public:
  OpenedAsNobody() : switched_(::geteuid() == 0) {
    if (switched_) old_ = static_cast<uid_t>(::setfsuid(kNobody));
  }
  OpenedAsNobody(const OpenedAsNobody&) = delete;
  OpenedAsNobody& operator=(const OpenedAsNobody&) = delete;
  ~OpenedAsNobody() {
    if (switched_) ::setfsuid(old_);
  }

 private:
  bool switched_;
  uid_t old_ = 0;
};

}  // namespace morvelin::test
