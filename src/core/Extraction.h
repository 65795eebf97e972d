#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Placement.h"
#include "platform/FileIdentity.h"

namespace morvelin {

// The content of one archive member, read once from its start.
class MemberContent {
 public:
  virtual ~MemberContent() = default;
  // Up to count bytes: the number read, 0 at the end, nullopt with the reason (English) when
  // the content cannot be read.
  virtual std::optional<std::size_t> Read(void* buffer, std::size_t count, std::string* reason) = 0;
};

// What the archive states of the member, which the extracted file must bear out.
struct MemberFacts {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool has_mtime = false;
  std::int64_t mtime_sec = 0;
  long mtime_nsec = 0;
};

// Told once the extracted file is whole, checked and durable under its hidden name, before it
// takes the target's name: the file that will be at the target (its identity), for the
// journal. It may throw (a journal that cannot be written), which leaves the target alone.
using ExtractedHook = std::function<void(const FileIdentity& written)>;

// Places a member as PlaceFile places a file, but by writing it: the target's folder is made
// with all missing parents, an existing target is refused (kExists), and then the content is
// written to temporary (a hidden name beside the target, ExtractionTemporaryName), read at
// most to one byte past facts.size. It is not placed (kFailed, with the reason) when it is
// longer than stated (a bomb is stopped there), shorter, or its CRC-32 is not facts.crc (a
// damaged member, or a directory that lies), nor when the written file does not read back
// with that length and CRC-32. Otherwise its modification time is set from the archive, it is
// synced, hook is told, and it takes the target's name with MoveFileNoReplace, which never
// overwrites (kExists when the name was taken meanwhile). On every way out but kMoved the
// hidden file is gone. dry_run reads nothing and makes nothing: it foresees the folder, the
// target and whether the folder can be written into, as PlaceFile's dry run does.
// Requires: target non-empty, temporary in target's folder.
[[nodiscard]] PlaceOutcome PlaceExtracted(MemberContent& content, const MemberFacts& facts,
                                          const std::string& target, const std::string& temporary,
                                          bool dry_run, PlacementRun* run, std::string* reason,
                                          const ExtractedHook& hook = {});

// A member's file written under its hidden name and read back, its content on its way to the
// disk, waiting to be synced and given the target's name (FinishExtracted). Several may
// wait at once, so that their syncs meet; one that goes unfinished takes its hidden file
// with it.
class PendingExtraction {
 public:
  struct Parts;
  PendingExtraction();
  explicit PendingExtraction(std::unique_ptr<Parts> parts);
  ~PendingExtraction();
  PendingExtraction(PendingExtraction&&) noexcept;
  PendingExtraction& operator=(PendingExtraction&&) noexcept;
  bool Valid() const { return parts_ != nullptr; }

 private:
  friend bool SyncExtracted(PendingExtraction&, std::string*);
  friend PlaceOutcome NameExtracted(PendingExtraction&, std::string*, const ExtractedHook&);
  friend struct ExtractionWritten AdoptStaged(PendingExtraction&&, const std::string&,
                                              PlacementRun*);
  friend bool StagedOnTargetFileSystem(const PendingExtraction&, const std::string&);
  std::unique_ptr<Parts> parts_;
};

struct ExtractionWritten {
  PendingExtraction pending;                     // valid: written, to be finished
  PlaceOutcome outcome = PlaceOutcome::kFailed;  // otherwise: what became of it
  std::string reason;
};

// PlaceExtracted in parts, for several members at once: the first makes the folder, refuses
// an existing target, writes the hidden file, checks it, sets its time and starts its
// writeback; the second syncs it (false, with the reason, when that fails: the member is
// not placed); the third tells hook and gives it the target's name. Syncing every waiting
// member before naming any lets one commit of the file system's log serve them all.
[[nodiscard]] ExtractionWritten WriteExtracted(MemberContent& content, const MemberFacts& facts,
                                               const std::string& target,
                                               const std::string& temporary, PlacementRun* run);
[[nodiscard]] bool SyncExtracted(PendingExtraction& pending, std::string* reason);

// The same parts for a member written ahead of its turn, before its target's folder need
// exist: StageExtracted writes the hidden file at temporary (in the target's folder or one
// above it, on the same file system), checks it, sets its time and starts its writeback, as
// WriteExtracted does but without looking at the target; SyncExtracted makes it durable; at
// the member's turn, once StagedOnTargetFileSystem has said that a rename can bring the file
// there, AdoptStaged looks at the target as WriteExtracted does (the folder made, an existing
// target refused) and takes the file over for NameExtracted, whose move then brings it into
// the target's folder. Whatever is refused takes the hidden file with it.
[[nodiscard]] ExtractionWritten StageExtracted(MemberContent& content, const MemberFacts& facts,
                                               const std::string& temporary);
[[nodiscard]] ExtractionWritten AdoptStaged(PendingExtraction&& staged, const std::string& target,
                                            PlacementRun* run);
// Whether the file written ahead lies on the file system the target's folder is on, or, while
// that folder does not exist, the nearest folder above it that does (where it will be made):
// else a rename cannot bring it there, and the member is written anew beside its target.
[[nodiscard]] bool StagedOnTargetFileSystem(const PendingExtraction& staged,
                                            const std::string& target);
[[nodiscard]] PlaceOutcome NameExtracted(PendingExtraction& pending, std::string* reason,
                                         const ExtractedHook& hook = {});
// Both, for one.
[[nodiscard]] PlaceOutcome FinishExtracted(PendingExtraction& pending, std::string* reason,
                                           const ExtractedHook& hook = {});

// The reasons an extraction is refused for what the member holds.
inline constexpr const char* kLongerThanStatedReason =
    "the member holds more than its stated size; it was stopped there";
inline constexpr const char* kShorterThanStatedReason =
    "the member holds less than its stated size";
inline constexpr const char* kCrcMismatchReason = "the member's content does not match its CRC-32";
inline constexpr const char* kReadBackReason = "the file written does not read back as written";

}  // namespace morvelin
