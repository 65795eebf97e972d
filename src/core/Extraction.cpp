#include "core/Extraction.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "core/CRC32.h"
#include "platform/Error.h"
#include "platform/ExtractedFile.h"
#include "platform/FileSystem.h"
#include "platform/PathIdentity.h"

namespace morvelin {

namespace {

constexpr std::size_t kPiece = 256 * 1024;

PlaceOutcome Refused(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
  return PlaceOutcome::kFailed;
}

PlaceOutcome Foresee(const std::string& target, const std::string& folder, std::string* reason) {
  int error = 0;
  if (!FolderExists(folder)) {
    if (!CanMakeFolders(folder, &error)) {
      if (reason) *reason = NoFolderReason(error);
      return PlaceOutcome::kNoFolder;
    }
    return PlaceOutcome::kWouldMove;
  }
  if (FileExists(target)) return PlaceOutcome::kExists;
  if (int look = 0; NameTaken(target, &look) && look == 0)
    return Refused(reason, SystemReason(EEXIST));
  if (!CanWriteInto(folder, &error)) return Refused(reason, SystemReason(error));
  return PlaceOutcome::kWouldMove;
}

// The member's content into file, at most one byte past its stated size; "" when it holds
// exactly that size and CRC-32, else why not.
// A buffer for pieces of a member of size bytes (and one more), not cleared: most members
// are far smaller than a piece.
struct PieceBuffer {
  explicit PieceBuffer(std::uint64_t size)
      : length(size < kPiece ? static_cast<std::size_t>(size) + 1 : kPiece),
        bytes(std::make_unique_for_overwrite<char[]>(length)) {}
  char* data() const { return bytes.get(); }
  std::size_t size() const { return length; }
  std::size_t length;
  std::unique_ptr<char[]> bytes;
};

std::string WriteContent(MemberContent& content, const MemberFacts& facts, ExtractedFile& file) {
  const PieceBuffer buffer(facts.size);
  std::uint64_t written = 0;
  std::uint32_t crc = 0xFFFFFFFFu;
  while (true) {
    // One byte more than stated is asked for at the end: a member that has it is longer.
    const std::uint64_t room = facts.size - written + 1;
    const std::size_t want = room < buffer.size() ? static_cast<std::size_t>(room) : buffer.size();
    std::string why;
    const std::optional<std::size_t> n = content.Read(buffer.data(), want, &why);
    if (!n) return why;
    if (*n == 0) break;
    if (written + *n > facts.size) return kLongerThanStatedReason;
    if (const int error = file.Write(buffer.data(), *n); error != 0) return SystemReason(error);
    UpdateCrc32(buffer.data(), *n, crc);
    written += *n;
  }
  if (written < facts.size) return kShorterThanStatedReason;
  if ((crc ^ 0xFFFFFFFFu) != facts.crc) return kCrcMismatchReason;
  return {};
}

// Whether the file holds what was written: its length and CRC-32 read back.
bool ReadsBack(const ExtractedFile& file, const MemberFacts& facts) {
  const PieceBuffer buffer(facts.size);
  std::uint64_t at = 0;
  std::uint32_t crc = 0xFFFFFFFFu;
  while (true) {
    const std::optional<std::size_t> n = file.ReadAt(buffer.data(), buffer.size(), at);
    if (!n) return false;
    if (*n == 0) break;
    UpdateCrc32(buffer.data(), *n, crc);
    at += *n;
  }
  const std::optional<FileIdentity> now = file.Identity();
  return at == facts.size && now && now->size == facts.size && (crc ^ 0xFFFFFFFFu) == facts.crc;
}

}  // namespace

struct PendingExtraction::Parts {
  std::unique_ptr<ExtractedFile> file;
  MemberFacts facts;
  std::string target, temporary;
  bool synced = false;
};

PendingExtraction::PendingExtraction() = default;
PendingExtraction::PendingExtraction(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
PendingExtraction::~PendingExtraction() = default;
PendingExtraction::PendingExtraction(PendingExtraction&&) noexcept = default;
PendingExtraction& PendingExtraction::operator=(PendingExtraction&&) noexcept = default;

namespace {

ExtractionWritten RefusedWriting(std::string why) {
  ExtractionWritten out;
  out.outcome = PlaceOutcome::kFailed;
  out.reason = std::move(why);
  return out;
}

// The target's folder readied and the target looked at, as before any move: an outcome when
// the member cannot go there, nullopt when it may.
std::optional<ExtractionWritten> LookAtTarget(const std::string& target, PlacementRun* run) {
  const std::string last = target.substr(target.rfind('/') + 1);
  if (last.empty() || last == ".") return RefusedWriting(SystemReason(EISDIR));
  const std::string folder = target.substr(0, target.rfind('/') + 1);
  int folder_error = 0;
  const bool have_folder = ReadyTargetFolder(folder, run, &folder_error);
  ExtractionWritten out;
  // One look where the name is free, as it mostly is.
  int look = 0;
  const bool taken = NameTaken(target, &look);
  if (taken && FileExists(target)) {
    out.outcome = PlaceOutcome::kExists;
    return out;
  }
  if (!have_folder) {
    out.outcome = PlaceOutcome::kNoFolder;
    out.reason = NoFolderReason(folder_error);
    return out;
  }
  if (taken && look == 0) return RefusedWriting(SystemReason(EEXIST));
  return std::nullopt;
}

// The hidden file written, checked and timed, its writeback started.
ExtractionWritten WriteHidden(MemberContent& content, const MemberFacts& facts,
                              const std::string& target, const std::string& temporary) {
  int error = 0;
  auto parts = std::make_unique<PendingExtraction::Parts>();
  parts->file = ExtractedFile::Create(temporary, &error);
  if (!parts->file) return RefusedWriting(SystemReason(error));
  if (std::string why = WriteContent(content, facts, *parts->file); !why.empty())
    return RefusedWriting(std::move(why));
  if (!ReadsBack(*parts->file, facts)) return RefusedWriting(kReadBackReason);
  if (facts.has_mtime) {
    if (const int e = parts->file->SetTime(facts.mtime_sec, facts.mtime_nsec); e != 0)
      return RefusedWriting(SystemReason(e));
  }
  // The content goes to the disk from now on, while the next members are written: the sync
  // that finishes it then waits for little.
  parts->file->StartWriteback();
  parts->facts = facts;
  parts->target = target;
  parts->temporary = temporary;
  ExtractionWritten out;
  out.pending = PendingExtraction(std::move(parts));
  return out;
}

}  // namespace

ExtractionWritten WriteExtracted(MemberContent& content, const MemberFacts& facts,
                                 const std::string& target, const std::string& temporary,
                                 PlacementRun* run) {
  if (std::optional<ExtractionWritten> refused = LookAtTarget(target, run))
    return std::move(*refused);
  return WriteHidden(content, facts, target, temporary);
}

ExtractionWritten StageExtracted(MemberContent& content, const MemberFacts& facts,
                                 const std::string& temporary) {
  return WriteHidden(content, facts, std::string(), temporary);
}

ExtractionWritten AdoptStaged(PendingExtraction&& staged, const std::string& target,
                              PlacementRun* run) {
  PendingExtraction pending = std::move(staged);
  if (std::optional<ExtractionWritten> refused = LookAtTarget(target, run))
    return std::move(*refused);
  // StagedOnTargetFileSystem said where the folder would be; a folder mounted over since
  // gets a copy of the file by the move, which keeps everything it promises.
  pending.parts_->target = target;
  ExtractionWritten out;
  out.pending = std::move(pending);
  return out;
}

bool SyncExtracted(PendingExtraction& pending, std::string* reason) {
  if (pending.parts_->synced) return true;
  if (const int e = pending.parts_->file->Sync(); e != 0) {
    if (reason) *reason = SystemReason(e);
    return false;
  }
  pending.parts_->synced = true;
  return true;
}

bool StagedOnTargetFileSystem(const PendingExtraction& staged, const std::string& target) {
  const std::optional<FileIdentity> written = staged.parts_->file->Identity();
  if (!written) return false;
  std::string folder = target.substr(0, target.rfind('/') + 1);
  while (!folder.empty()) {
    if (const std::optional<FileIdentity> at = IdentityAtPath(folder))
      return at->device == written->device;
    // The folder above: the path up to the "/" before the last piece.
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return false;
    folder.resize(slash + 1);
  }
  return false;
}

PlaceOutcome NameExtracted(PendingExtraction& pending, std::string* reason,
                           const ExtractedHook& hook) {
  if (reason) reason->clear();
  PendingExtraction::Parts& p = *pending.parts_;
  const std::optional<FileIdentity> written = p.file->Identity();
  if (!written || written->size != p.facts.size) {
    if (reason) *reason = kReadBackReason;
    return PlaceOutcome::kFailed;
  }
  if (hook) hook(*written);
  int move_error = 0;
  if (MoveFileNoReplace(p.temporary, p.target, written, &move_error) != MoveResult::kMoved) {
    if (FileExists(p.target)) return PlaceOutcome::kExists;
    if (reason) *reason = SystemReason(move_error);
    return PlaceOutcome::kFailed;
  }
  p.file->Keep();
  return PlaceOutcome::kMoved;
}

PlaceOutcome FinishExtracted(PendingExtraction& pending, std::string* reason,
                             const ExtractedHook& hook) {
  if (!SyncExtracted(pending, reason)) return PlaceOutcome::kFailed;
  return NameExtracted(pending, reason, hook);
}

PlaceOutcome PlaceExtracted(MemberContent& content, const MemberFacts& facts,
                            const std::string& target, const std::string& temporary, bool dry_run,
                            PlacementRun* run, std::string* reason, const ExtractedHook& hook) {
  if (reason) reason->clear();
  if (dry_run) {
    const std::string last = target.substr(target.rfind('/') + 1);
    if (last.empty() || last == ".") return Refused(reason, SystemReason(EISDIR));
    return Foresee(target, target.substr(0, target.rfind('/') + 1), reason);
  }
  ExtractionWritten written = WriteExtracted(content, facts, target, temporary, run);
  if (!written.pending.Valid()) {
    if (reason) *reason = std::move(written.reason);
    return written.outcome;
  }
  return FinishExtracted(written.pending, reason, hook);
}

}  // namespace morvelin
