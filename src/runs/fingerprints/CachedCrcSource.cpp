/*
 * Puts a fingerprint cache in front of another CRC source. While a listing is being made, Foresee
 * passes on files without a matching entry. Start then settles which CRCs the cache gives and
 * starts the inner source on the rest; Get hands out either kind and stores what was read if
 * Storable allows it. Start has to come before Get, as it sets the listing and the answers Get
 * uses. Finish drops entries of covered folders whose files were not met, then saves.
 */
#include "runs/fingerprints/CachedCrcSource.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/Mask.h"
#include "core/Scanner.h"
#include "core/Text.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/UserCache.h"
#include "runs/export/Export.h"
#include "runs/fingerprints/FingerprintCacheFile.h"

namespace morvelin {

namespace {

class SystemClock final : public CacheClock {
 public:
  std::int64_t WallNanoseconds() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t SteadyNanoseconds() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

std::int64_t Nanoseconds(std::int64_t seconds, std::uint32_t nanoseconds) {
  return seconds * 1'000'000'000 + nanoseconds;
}

// Relative listing paths name files below the working folder; keyed by their full path, a
// run started elsewhere does not take them for other files' entries (nor drop them).
std::string WorkingFolderPrefix() {
  std::string text = WorkingFolder();
  if (!text.empty() && text.back() != '/') text.push_back('/');
  return text;
}

}  // namespace

const CacheClock& SystemCacheClock() {
  static const SystemClock clock;
  return clock;
}

std::string DefaultFingerprintCachePath() {
  const std::string folder = UserCacheFolder();
  return folder.empty() ? std::string() : folder + "/fingerprints";
}

std::uint64_t ThisMachineTag() { return MachineTag(MachineIdentity()); }

CachedCrcSource::CachedCrcSource(std::string cache_path, CrcSource& inner, const CacheClock& clock,
                                 std::uint64_t machine_tag)
    : path_(std::move(cache_path)),
      inner_(inner),
      clock_(clock),
      machine_tag_(machine_tag),
      working_folder_(WorkingFolderPrefix()),
      last_save_(clock.SteadyNanoseconds()) {
  if (!path_.empty()) cache_ = LoadFingerprintCache(path_, machine_tag_);
}

CachedCrcSource::~CachedCrcSource() {
  // A run that ended early saves what it read but drops nothing, since files it never reached
  // would look gone.
  if (!finished_) SaveNow();
}

std::string_view CachedCrcSource::KeyOf(std::string_view path) {
  if (!path.empty() && path[0] == '/') return path;
  key_.assign(working_folder_).append(path);
  return key_;
}

std::string_view CachedCrcSource::KeyOf(const FoundFiles& files, std::size_t i) {
  const std::string_view folder = files.Folder(i);
  key_.clear();
  if (folder.empty() || folder[0] != '/') key_.assign(working_folder_);
  key_.append(folder).append(files.Name(i));
  return key_;
}

bool CachedCrcSource::Foresee(const FoundFiles& files, std::size_t index) {
  if (trusted_ && files.Stamped()) {
    // What the last listing put is looked up too: a file two masks list is not read twice.
    if (foreseen_ == 0) cache_.Compact();
    const CacheEntry* entry = cache_.Find(KeyOf(files, index));
    const bool hit = entry != nullptr && entry->stamp == files.Stamp(index);
    if (foreseen_ < kForeseenProbe) {
      ++foreseen_;
      if (hit) ++foreseen_hits_;
      // At the 32nd file, 24 hits or more end the lookups. That file is not passed on even if it
      // missed; Get still has it read.
      if (foreseen_ == kForeseenProbe && foreseen_hits_ * 4 >= kForeseenProbe * 3) return false;
    }
    if (hit) return true;
  }
  return inner_.Foresee(files, index);
}

void CachedCrcSource::Start(const FoundFiles& files, const std::vector<bool>& needed) {
  foreseen_ = 0;
  foreseen_hits_ = 0;
  files_ = &files;
  const std::size_t n = files.Count();
  stamped_ = files.Stamps.size() == n && needed.size() == n;
  cached_.assign(stamped_ ? n : 0, std::nullopt);
  // cached_ is empty here, so the bounds checks in Get send every index to the inner source and
  // store nothing.
  if (!stamped_) return inner_.Start(files, needed);

  // MarkSeen searches the sorted entries alone; without this, what the last listing put would not
  // be found.
  cache_.Compact();
  std::vector<bool> inner_needed = needed;
  for (std::size_t i = 0; i < n; ++i) {
    // Every listed file is met, needed or not: only a file that is no longer listed is gone.
    const CacheEntry* entry = cache_.MarkSeen(KeyOf(files, i));
    if (!trusted_ || !needed[i] || entry == nullptr || entry->stamp != files.Stamps[i]) continue;
    // Copied out now, because entry points to a single slot that the next lookup overwrites.
    cached_[i] = entry->crc;
    inner_needed[i] = false;
  }
  inner_.Start(files, inner_needed);
}

FileCrc CachedCrcSource::Get(std::size_t index) {
  if (index < cached_.size() && cached_[index]) {
    ++hits_;
    const FileStamp& s = files_->Stamps[index];
    SaveWhenDue();
    return FileCrc{*cached_[index], 0, s.Identity()};
  }
  FileCrc crc = inner_.Get(index);
  if (index < cached_.size() && Storable(files_->Stamps[index], crc))
    cache_.Put(KeyOf(*files_, index), CacheEntry{files_->Stamps[index], crc.crc});
  SaveWhenDue();
  return crc;
}

bool CachedCrcSource::Storable(const FileStamp& stamp, const FileCrc& crc) const {
  if (crc.error != 0) return false;
  if (crc.identity && *crc.identity != stamp.Identity()) return false;
  // With a change time of 100 s, a CRC is stored from 102 s on; at 101.9 s, or with a change time
  // in the future, it is not, and the file is read again next time.
  return Nanoseconds(stamp.ctime_sec, stamp.ctime_nsec) + kRacyWindow <= clock_.WallNanoseconds();
}

void CachedCrcSource::CoversFolder(std::string_view folder_text, std::string_view mask_text) {
  // Copied into a string of its own, as the view may point into key_, which the next KeyOf call
  // rewrites.
  Covered covered{std::string(KeyOf(folder_text)), {}};
  SplitMasks(TrimBlanks(mask_text), covered.masks);
  for (std::string& mask : covered.masks) mask = std::string(TrimBlanks(mask));
  covered_.push_back(std::move(covered));
}

std::optional<std::string> CachedCrcSource::Finish() {
  finished_ = true;
  for (const Covered& covered : covered_) {
    if (!FolderExists(covered.folder)) continue;
    // Entries put since the last Start are still outside the sorted ones this walks, so they stay.
    cache_.DropUnseenBelow(covered.folder, [&covered](std::string_view name) {
      for (const std::string& mask : covered.masks)
        if (!mask.empty() && MatchesMask(name, mask)) return true;
      return false;
    });
  }
  SaveNow();
  return save_error_;
}

void CachedCrcSource::SaveNow() {
  // Set before the attempt, so a save that fails is retried after kSaveInterval rather than at
  // every Get.
  last_save_ = clock_.SteadyNanoseconds();
  if (path_.empty() || !cache_.Changed()) return;
  try {
    SaveFingerprintCache(path_, cache_, machine_tag_);
    // A save that works clears an earlier error, so Finish reports only a failure not made good
    // since.
    save_error_.reset();
  } catch (const std::exception& e) {
    save_error_ = e.what();
  }
}

void CachedCrcSource::SaveWhenDue() {
  if (clock_.SteadyNanoseconds() - last_save_ >= kSaveInterval) SaveNow();
}

}  // namespace morvelin
