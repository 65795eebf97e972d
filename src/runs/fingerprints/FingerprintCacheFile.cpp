#include "runs/fingerprints/FingerprintCacheFile.h"

#include <cstring>

#include "core/CRC32.h"
#include "platform/PrivateFolder.h"
#include "platform/ReplaceFile.h"

namespace morvelin {

namespace {

constexpr std::string_view kMagic = "MVFPCACH";
constexpr std::size_t kHeaderSize = kFingerprintCacheHeadRoom;
constexpr std::size_t kCheckedHeader = 40;  // the header bytes the CRC-32 covers

void PutFixed(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t GetFixed(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return value;
}

std::uint32_t Crc32Of(std::string_view header, std::string_view body) {
  std::uint32_t value = 0xFFFFFFFFu;
  UpdateCrc32(header.data(), header.size(), value);
  UpdateCrc32(body.data(), body.size(), value);
  return ~value;
}

// Compacts cache and writes the header into the room in front of its entries.
void WriteHeader(FingerprintCache& cache, std::uint64_t machine_tag) {
  cache.Compact();
  const std::string_view body = cache.SavedEntries();
  std::string header(kMagic);
  PutFixed(header, kFingerprintCacheVersion, 4);
  PutFixed(header, 0, 4);
  PutFixed(header, machine_tag, 8);
  PutFixed(header, cache.Size(), 8);
  PutFixed(header, body.size(), 8);
  PutFixed(header, Crc32Of(header, body), 4);
  std::memcpy(cache.HeadRoom(), header.data(), kHeaderSize);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

std::uint64_t MachineTag(std::string_view machine_identity) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  auto mix = [&hash](std::string_view text) {
    for (char c : text) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3u;
    }
  };
  mix("morvelin fingerprint cache");
  mix(std::string_view("\0", 1));
  mix(machine_identity);
  return hash;
}

std::string EncodeFingerprintCache(FingerprintCache& cache, std::uint64_t machine_tag) {
  WriteHeader(cache, machine_tag);
  return std::string(cache.SavedForm());
}

namespace {

// bytes: the whole file. Kept as the cache's own memory: its entries are used as they lie.
std::optional<FingerprintCache> Decode(std::string&& bytes, std::uint64_t machine_tag) {
  if (bytes.size() < kHeaderSize || std::string_view(bytes).substr(0, kMagic.size()) != kMagic)
    return std::nullopt;
  if (GetFixed(bytes, 8, 4) != kFingerprintCacheVersion || GetFixed(bytes, 12, 4) != 0 ||
      GetFixed(bytes, 16, 8) != machine_tag || GetFixed(bytes, 32, 8) != bytes.size() - kHeaderSize)
    return std::nullopt;
  const std::string_view body = std::string_view(bytes).substr(kHeaderSize);
  if (GetFixed(bytes, 40, 4) != Crc32Of(std::string_view(bytes).substr(0, kCheckedHeader), body))
    return std::nullopt;
  const std::uint64_t count = GetFixed(bytes, 24, 8);
  // An entry takes at least 13 bytes, so a count beyond that is refused before anything is
  // reserved for it.
  if (count > body.size() / 13) return std::nullopt;
  FingerprintCache cache;
  if (!cache.AdoptSorted(std::move(bytes), count)) return std::nullopt;
  return cache;
}

}  // namespace

std::optional<FingerprintCache> DecodeFingerprintCache(std::string_view bytes,
                                                       std::uint64_t machine_tag) {
  return Decode(std::string(bytes), machine_tag);
}

FingerprintCache LoadFingerprintCache(const std::string& path, std::uint64_t machine_tag) {
  // A cache that others could have written could put a wrong CRC-32 into a database: it is
  // read only from a folder of this user that is no link, and only as a regular file of
  // this user reached without following a link (a link to /dev/zero would never end).
  if (const std::string folder = FolderOf(path); !folder.empty() && PrivateFolderRefused(folder, 1))
    return {};
  const std::optional<std::string> bytes = ReadPrivateFile(path);
  // None yet, or unusable: a run then reads every file, as without a cache.
  if (!bytes) return {};
  std::optional<FingerprintCache> cache = DecodeFingerprintCache(*bytes, machine_tag);
  return cache ? std::move(*cache) : FingerprintCache{};
}

void SaveFingerprintCache(const std::string& path, FingerprintCache& cache,
                          std::uint64_t machine_tag) {
  WriteHeader(cache, machine_tag);
  // It lists the paths of the user's files: its folder is the user's alone, and one that is
  // a link or another user's is refused before anything is written.
  if (const std::string folder = FolderOf(path); !folder.empty()) MakePrivateFolder(folder, 1);
  // Not synced: a cache torn by a crash fails its checksum and is read no more than a
  // missing one, and a sync per export would cost more than the rest of a re-export.
  // A link planted at the cache's name is replaced, never written through.
  ReplaceFile(path, cache.SavedForm(), ReplaceSync::kUnsynced);
  cache.MarkSaved();
}

}  // namespace morvelin
