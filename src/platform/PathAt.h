#pragma once

#include <string>

namespace morvelin {

// A path made fit for the *at calls whatever its length. The kernel refuses a path of
// PATH_MAX bytes or more (ENAMETOOLONG), although every folder along it may exist: libraries
// unpacked from deep archives hold such paths. For those, the folder part is opened a piece
// at a time, each piece shorter than PATH_MAX, following links as a plain open would, and the
// calls go relative to that folder with the last piece as the name. A shorter path is used
// as it stands, relative to the working folder (AT_FDCWD), at no cost: no call, no
// descriptor. Holds at most one descriptor while it lives.
//
//   const PathAt at(path);
//   if (!at.Ok()) return at.Error();
//   ::fstatat(at.Dir(), at.Name(), &st, 0);
class PathAt {
 public:
  explicit PathAt(const std::string& path);
  PathAt(PathAt&& other) noexcept;
  PathAt& operator=(PathAt&&) = delete;
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;
  ~PathAt();

  // False when the folder part of a long path could not be opened; Error() is why (the
  // errno of the open that failed). Dir() is then no descriptor, so that a call made
  // regardless fails (EBADF) rather than finding the last piece somewhere else.
  bool Ok() const { return error_ == 0; }
  int Error() const { return error_; }

  // The folder to go relative to (AT_FDCWD for a short path), and the name in it: the whole
  // path when short, else its last piece (with the trailing "/" the path has, if any).
  int Dir() const { return dir_; }
  const char* Name() const { return name_.c_str(); }

  // Whether the path is long enough to need the pieces.
  static bool IsLong(const std::string& path);

 private:
  void Fail(int error_number);

  int dir_;
  int owned_ = -1;
  int error_ = 0;
  std::string name_;
};

// A path's folder part and last piece: "a/b" gives "a" and "b", "b" gives "." and "b", "/b"
// gives "/" and "b". For the calls that need the folder itself (to sync it, to lock it, to
// list what stands beside the name).
struct SplitPath {
  std::string folder;
  std::string name;
};
SplitPath Split(const std::string& path);

}  // namespace morvelin
