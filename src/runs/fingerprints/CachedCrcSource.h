#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runs/fingerprints/CrcSource.h"
#include "runs/fingerprints/FingerprintCache.h"

namespace morvelin {

// The clocks the cache goes by; tests pass their own.
class CacheClock {
 public:
  virtual ~CacheClock() = default;
  // The wall clock that file times are taken from, in nanoseconds since the epoch.
  virtual std::int64_t WallNanoseconds() const = 0;
  // A clock that never goes back, for the time between saves.
  virtual std::int64_t SteadyNanoseconds() const = 0;
};

// The system's clocks.
const CacheClock& SystemCacheClock();

// Where this user's fingerprint cache lives: "fingerprints" in UserCacheFolder(); empty when
// the user has no cache folder.
std::string DefaultFingerprintCachePath();

// The tag of this machine's caches (MachineTag of MachineIdentity()).
std::uint64_t ThisMachineTag();

// A CrcSource that answers from a fingerprint cache what it can and asks the inner source
// for the rest. A listed file's CRC-32 comes from the cache when its path has an entry whose
// stamp (device, inode, size, modification and change time to the nanosecond) equals the
// listing's stat of it; the inner source then never hears of that file, so one that reads
// ahead reads only the others. What the inner source reads becomes the file's entry, unless
// the file was changed within kRacyWindow of being read (a write in the same clock tick as
// the stat would leave the stamp as it was) or is not the file that was stat'ed. Listings
// without stamps pass through untouched.
//
// The cache file is read when the object is made (one that is missing, damaged, cut short,
// of another version or of another machine counts as empty) and written, atomically, when
// kSaveInterval has passed since the last save, by Finish and, if Finish was not called, by
// the destructor. A cache that cannot be written costs speed only: errors are kept for
// Finish to return, never raised.
class CachedCrcSource final : public CrcSource {
 public:
  static constexpr std::int64_t kSaveInterval = std::int64_t{60} * 1'000'000'000;
  static constexpr std::int64_t kRacyWindow = std::int64_t{2} * 1'000'000'000;

  // An empty cache_path keeps the cache in memory only, for this object's life.
  CachedCrcSource(std::string cache_path, CrcSource& inner,
                  const CacheClock& clock = SystemCacheClock(),
                  std::uint64_t machine_tag = ThisMachineTag());
  CachedCrcSource(const CachedCrcSource&) = delete;
  CachedCrcSource& operator=(const CachedCrcSource&) = delete;
  ~CachedCrcSource() override;

  void Start(const FoundFiles& files, const std::vector<bool>& needed) override;
  FileCrc Get(std::size_t index) override;
  // Passes on to the inner source the files the cache will not answer for (going by the
  // cache as the last listing left it). A listing of which the cache answers for most of the
  // first kForeseenProbe files has little to read: no more are looked up then.
  bool Foresee(const FoundFiles& files, std::size_t index) override;
  static constexpr std::size_t kForeseenProbe = 32;

  // The run lists every file below folder_text (the folder text its listing starts from,
  // ending with "/") whose name matches one of the masks of mask_text (";" between them,
  // blanks around each trimmed, as the export takes them): at Finish, the entries below it
  // whose names match and whose files no listing met are dropped, unless the folder itself
  // is gone then (an unmounted disk keeps its entries). Files the masks leave out keep theirs.
  void CoversFolder(std::string_view folder_text, std::string_view mask_text);
  // The run is complete: drops the gone entries and saves. The reason the cache could not be
  // saved at some point of the run, if any.
  [[nodiscard]] std::optional<std::string> Finish();

  // Untrusted, every needed file is read all the same, and what is read still becomes its
  // entry: a check for damage to content, which leaves a file's times and length as they were.
  void SetTrusted(bool trusted) { trusted_ = trusted; }

  std::size_t Hits() const { return hits_; }
  std::size_t Entries() const { return cache_.Size(); }

 private:
  // The cache's key of a listed path: the path itself when absolute, else below the working
  // folder. Valid until the next call.
  std::string_view KeyOf(std::string_view path);
  // The same for file i of files, put together in key_ without a copy of its path.
  std::string_view KeyOf(const FoundFiles& files, std::size_t i);
  bool Storable(const FileStamp& stamp, const FileCrc& crc) const;
  void SaveNow();
  void SaveWhenDue();

  std::string path_;
  CrcSource& inner_;
  const CacheClock& clock_;
  std::uint64_t machine_tag_;
  std::string working_folder_;  // ends with "/"; keys of relative paths begin with it
  std::string key_;             // KeyOf's result for a relative path or a listed file
  FingerprintCache cache_;
  struct Covered {
    std::string folder;
    std::vector<std::string> masks;
  };
  std::vector<Covered> covered_;
  std::int64_t last_save_ = 0;
  std::optional<std::string> save_error_;
  bool finished_ = false;
  bool trusted_ = true;
  std::size_t hits_ = 0;

  // The listing being made: files foreseen, and of those answered for by the cache.
  std::size_t foreseen_ = 0, foreseen_hits_ = 0;
  // The current listing.
  const FoundFiles* files_ = nullptr;
  bool stamped_ = false;
  std::vector<std::optional<std::uint32_t>> cached_;
};

}  // namespace morvelin
