#include "core/Extraction.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "core/CRC32.h"
#include "platform/Error.h"
#include "platform/ExtractedFile.h"
#include "platform/FileSystem.h"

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
      if (reason) *reason = kNoFolderReasonPrefix + SystemReason(error);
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
std::string WriteContent(MemberContent& content, const MemberFacts& facts, ExtractedFile& file) {
  std::vector<char> buffer(kPiece);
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
  std::vector<char> buffer(kPiece);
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

PlaceOutcome PlaceExtracted(MemberContent& content, const MemberFacts& facts,
                            const std::string& target, const std::string& temporary, bool dry_run,
                            PlacementRun* run, std::string* reason, const ExtractedHook& hook) {
  if (reason) reason->clear();
  const std::string last = target.substr(target.rfind('/') + 1);
  if (last.empty() || last == ".") return Refused(reason, SystemReason(EISDIR));
  const std::string folder = target.substr(0, target.rfind('/') + 1);
  if (dry_run) return Foresee(target, folder, reason);

  int folder_error = 0;
  const bool have_folder =
      FolderExists(folder) ||
      MakeFolders(folder, run != nullptr ? run->CreatedFolders() : nullptr, &folder_error);
  if (have_folder && run != nullptr && run->FirstMoveInto(folder))
    (void)RemoveLeftoverCopies(folder);
  if (FileExists(target)) return PlaceOutcome::kExists;
  if (!have_folder) {
    if (reason) *reason = kNoFolderReasonPrefix + SystemReason(folder_error);
    return PlaceOutcome::kNoFolder;
  }
  if (int look = 0; NameTaken(target, &look) && look == 0)
    return Refused(reason, SystemReason(EEXIST));

  int error = 0;
  const std::unique_ptr<ExtractedFile> file = ExtractedFile::Create(temporary, &error);
  if (!file) return Refused(reason, SystemReason(error));
  if (std::string why = WriteContent(content, facts, *file); !why.empty())
    return Refused(reason, std::move(why));
  if (const int e = file->Finish(facts.has_mtime, facts.mtime_sec, facts.mtime_nsec); e != 0)
    return Refused(reason, SystemReason(e));
  const std::optional<FileIdentity> written = file->Identity();
  if (!written || !ReadsBack(*file, facts)) return Refused(reason, kReadBackReason);
  if (hook) hook(*written);
  int move_error = 0;
  if (MoveFileNoReplace(temporary, target, written, &move_error) != MoveResult::kMoved) {
    if (FileExists(target)) return PlaceOutcome::kExists;
    return Refused(reason, SystemReason(move_error));
  }
  file->Keep();
  return PlaceOutcome::kMoved;
}

}  // namespace morvelin
