#include "platform/JournalFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/Error.h"
#include "platform/PosixIo.h"
#include "platform/PrivateFolder.h"
#include "platform/Steps.h"

namespace morvelin {

namespace {

// The room taken at a time: a few thousand lines, so that growing costs a few system calls
// per thousand files.
constexpr std::size_t kFirstRoom = std::size_t{1} << 20;
constexpr std::size_t kLargestStep = std::size_t{16} << 20;

bool LockWhole(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

// The file's own thread: syncs a range of the mapping when asked, one at a time.
struct JournalFile::Background {
  std::mutex mutex;
  std::condition_variable wake;  // work asked for, or stop
  std::condition_variable done;  // the sync asked for is done
  char* start = nullptr;         // the range asked for
  std::size_t bytes = 0;
  std::size_t to = 0;  // the journal's length the range ends at
  bool asked = false;
  bool finished = false;
  bool stop = false;
  int error = 0;
  std::thread thread;

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return asked || stop; });
      if (stop) return;
      char* range = start;
      const std::size_t count = bytes;
      lock.unlock();
      const int reason = ::msync(range, count, MS_SYNC) == 0 ? 0 : errno;
      lock.lock();
      error = reason;
      asked = false;
      finished = true;
      done.notify_all();
    }
  }
};

std::unique_ptr<JournalFile> JournalFile::CreateNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return nullptr;
    ThrowFileError(kCannotCreate, path, errno);
  }
  std::unique_ptr<JournalFile> file(new JournalFile(fd, path));
  if (!LockWhole(fd)) ThrowFileError(kCannotCreate, path, errno);
  file->Grow(kFirstRoom);
  // The journal's name must outlive a crash as its lines do.
  SyncFolderOf(path);
  return file;
}

JournalFile::JournalFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

JournalFile::~JournalFile() {
  try {
    Close();
  } catch (const Error&) {
    Release();
  }
}

void JournalFile::Grow(std::size_t needed) {
  // The mapping may move: the sync under way, which reads it, ends first.
  FinishUnderWay();
  std::size_t capacity = std::max(capacity_, kFirstRoom);
  while (capacity < needed) capacity += std::min(capacity, kLargestStep);
  // Room reserved on the disk first: a write into a mapped hole of a full file system would
  // end the process with SIGBUS instead of an error.
  const int reason = ::posix_fallocate(fd_, 0, static_cast<off_t>(capacity));
  if (reason != 0) ThrowFileError(kCannotWrite, path_, reason);
  void* map = map_ == nullptr
                  ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0)
                  : ::mremap(map_, capacity_, capacity, MREMAP_MAYMOVE);
  if (map == MAP_FAILED) ThrowFileError(kCannotWrite, path_, errno);
  map_ = static_cast<char*>(map);
  capacity_ = capacity;
}

void JournalFile::Append(std::string_view bytes) {
  if (fd_ < 0) ThrowFileError(kCannotWrite, path_, EBADF);
  if (capacity_ - length_ < bytes.size()) Grow(length_ + bytes.size());
  std::memcpy(map_ + length_, bytes.data(), bytes.size());
  length_ += bytes.size();
}

namespace {

std::size_t PageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

bool JournalFile::SyncSoon() {
  if (fd_ < 0 || under_way_ || synced_ == length_) return false;
  if (!background_) {
    background_ = std::make_unique<Background>();
    background_->thread = std::thread([b = background_.get()] { b->Run(); });
  }
  // msync wants a page-aligned start; the pages before it were synced already. Appends go
  // on after length_ meanwhile: the range's last page may take some of them along.
  const std::size_t from = synced_ / PageSize() * PageSize();
  {
    std::lock_guard lock(background_->mutex);
    background_->start = map_ + from;
    background_->bytes = length_ - from;
    background_->to = length_;
    background_->asked = true;
    background_->finished = false;
  }
  background_->wake.notify_one();
  under_way_ = true;
  return true;
}

void JournalFile::FinishUnderWay() {
  if (!under_way_) return;
  std::size_t to = 0;
  int error = 0;
  {
    std::unique_lock lock(background_->mutex);
    background_->done.wait(lock, [this] { return background_->finished; });
    background_->finished = false;
    to = background_->to;
    error = background_->error;
  }
  under_way_ = false;
  Synced(to, error);
}

bool JournalFile::Durable(std::size_t length) {
  if (fd_ < 0 || length <= synced_) return true;
  if (!under_way_) return false;
  {
    std::lock_guard lock(background_->mutex);
    if (!background_->finished) return false;
  }
  FinishUnderWay();
  return length <= synced_;
}

void JournalFile::MakeDurable(std::size_t length) {
  if (fd_ < 0 || length <= synced_) return;
  FinishUnderWay();
  if (length <= synced_) return;
  const std::size_t from = synced_ / PageSize() * PageSize();
  Synced(length_, ::msync(map_ + from, length_ - from, MS_SYNC) == 0 ? 0 : errno);
}

void JournalFile::Synced(std::size_t length, int error) {
  if (error != 0) ThrowFileError(kCannotWrite, path_, error);
  synced_ = std::max(synced_, length);
  PassStep(Step::kJournalSynced, path_);
  // The whole pages written are never touched again: giving them up keeps the run's memory
  // from growing with its journal (they stay in the page cache, written).
  const std::size_t whole = synced_ / PageSize() * PageSize();
  if (whole > released_ && ::madvise(map_ + released_, whole - released_, MADV_DONTNEED) == 0)
    released_ = whole;
}

void JournalFile::StopBackground() noexcept {
  if (!background_) return;
  {
    std::lock_guard lock(background_->mutex);
    background_->stop = true;
  }
  background_->wake.notify_one();
  if (background_->thread.joinable()) background_->thread.join();
  background_.reset();
  under_way_ = false;
}

void JournalFile::Close() {
  if (fd_ < 0) return;
  Sync();
  StopBackground();
  if (::ftruncate(fd_, static_cast<off_t>(length_)) != 0 || ::fdatasync(fd_) != 0)
    ThrowFileError(kCannotWrite, path_, errno);
  const int fd = fd_;
  ::munmap(map_, capacity_);
  map_ = nullptr;
  fd_ = -1;
  const int reason = posix_io::CloseChecked(fd);
  if (reason != 0) ThrowFileError(kCannotWrite, path_, reason);
}

void JournalFile::Release() noexcept {
  // The thread may be inside a sync of the mapping: it ends before the mapping goes.
  StopBackground();
  if (map_ != nullptr) ::munmap(map_, capacity_);
  map_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<JournalAppender> JournalAppender::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) ThrowFileError(kCannotOpen, path, errno);
  if (!LockWhole(fd)) {
    const int reason = errno;
    ::close(fd);
    if (reason == EAGAIN || reason == EACCES) return nullptr;
    ThrowFileError(kCannotOpen, path, reason);
  }
  return std::unique_ptr<JournalAppender>(new JournalAppender(fd, path));
}

JournalAppender::~JournalAppender() { ::close(fd_); }

std::string JournalAppender::ReadAll() {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowFileError(kCannotRead, path_, errno);
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

void JournalAppender::CutTo(std::size_t length) {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0 || ::fdatasync(fd_) != 0)
    ThrowFileError(kCannotWrite, path_, errno);
}

void JournalAppender::AppendDurably(std::string_view bytes) {
  if (::lseek(fd_, 0, SEEK_END) < 0) ThrowFileError(kCannotWrite, path_, errno);
  int reason = posix_io::WriteFully(fd_, bytes.data(), bytes.size());
  if (reason == 0 && ::fdatasync(fd_) != 0) reason = errno;
  if (reason != 0) ThrowFileError(kCannotWrite, path_, reason);
}

bool JournalAppender::IsPrivate() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string JournalFolderPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/morvelin/journal";
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && home[0] == '/' ? home : "";
  if (base.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
      base = entry->pw_dir;
  }
  if (base.empty()) return {};
  return base + "/.local/state/morvelin/journal";
}

void MakePrivateFolders(const std::string& folder) {
  // The program's state folder ("morvelin") is held to the rules as well as the journal
  // folder in it; a folder named by a caller is held to them alone, never its parent.
  MakePrivateFolder(folder, folder == JournalFolderPath() ? 2 : 1);
}

std::optional<std::string> ReadJournalText(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  const int error = posix_io::ReadToEnd(fd, text);
  ::close(fd);
  if (error != 0) return std::nullopt;
  return text;
}

}  // namespace morvelin
