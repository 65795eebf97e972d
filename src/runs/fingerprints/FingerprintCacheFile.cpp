#include "runs/fingerprints/FingerprintCacheFile.h"

#include <cstring>

#include "core/CRC32.h"
#include "platform/PrivateFolder.h"
#include "platform/ReplaceFile.h"

namespace morvelin {

namespace {

constexpr std::string_view kMagic = "MVFPCACH";
constexpr std::size_t kHeaderSize = 44;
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

void PutVarint(std::string& out, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7F) | 0x80));
  out.push_back(static_cast<char>(value));
}

std::uint64_t ZigZag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t UnZigZag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

std::uint32_t Crc32Of(std::string_view header, std::string_view body) {
  std::uint32_t value = 0xFFFFFFFFu;
  UpdateCrc32(header.data(), header.size(), value);
  UpdateCrc32(body.data(), body.size(), value);
  return ~value;
}

std::size_t SharedPrefix(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

void PutEntry(std::string& body, std::string_view previous, std::string_view path,
              const CacheEntry& entry) {
  const std::size_t shared = SharedPrefix(previous, path);
  PutVarint(body, shared);
  PutVarint(body, path.size() - shared);
  body.append(path.substr(shared));
  const FileStamp& s = entry.stamp;
  for (std::uint64_t v :
       {s.device, s.inode, s.size, ZigZag(s.mtime_sec), std::uint64_t{s.mtime_nsec},
        ZigZag(s.ctime_sec), std::uint64_t{s.ctime_nsec}})
    PutVarint(body, v);
  PutFixed(body, entry.crc, 4);
}

// Reads the body front to back; every read is bounds-checked and sets ok_ false when the
// bytes run out or a value is out of range.
class BodyReader {
 public:
  explicit BodyReader(std::string_view body) : body_(body) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return at_ == body_.size(); }

  std::uint64_t Varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == body_.size()) return Fail();
      const auto byte = static_cast<unsigned char>(body_[at_++]);
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return Fail();
  }
  std::uint32_t Nanoseconds() {
    const std::uint64_t v = Varint();
    if (v < 1'000'000'000) return static_cast<std::uint32_t>(v);
    (void)Fail();
    return 0;
  }
  std::string_view Bytes(std::uint64_t count) {
    if (count > body_.size() - at_) {
      (void)Fail();
      return {};
    }
    const std::string_view bytes = body_.substr(at_, count);
    at_ += count;
    return bytes;
  }
  std::uint32_t Crc() {
    const std::string_view bytes = Bytes(4);
    return bytes.size() == 4 ? static_cast<std::uint32_t>(GetFixed(bytes, 0, 4)) : 0;
  }

 private:
  std::uint64_t Fail() {
    ok_ = false;
    at_ = body_.size();
    return 0;
  }
  std::string_view body_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The next entry's path (built on the previous one) and entry; false when damaged.
bool ReadEntry(BodyReader& in, std::string& path, CacheEntry& entry) {
  const std::uint64_t shared = in.Varint();
  if (!in.Ok() || shared > path.size()) return false;
  const std::uint64_t rest = in.Varint();
  const std::string_view tail = in.Bytes(rest);
  path.resize(shared);
  path.append(tail);
  FileStamp& s = entry.stamp;
  s.device = in.Varint();
  s.inode = in.Varint();
  s.size = in.Varint();
  s.mtime_sec = UnZigZag(in.Varint());
  s.mtime_nsec = in.Nanoseconds();
  s.ctime_sec = UnZigZag(in.Varint());
  s.ctime_nsec = in.Nanoseconds();
  entry.crc = in.Crc();
  return in.Ok();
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
  cache.Compact();
  // The body is written straight after room for the header, which is filled in last: a large
  // cache is never copied.
  std::string out(kHeaderSize, '\0');
  std::string_view previous;
  std::uint64_t count = 0;
  cache.ForEachSorted([&](std::string_view path, const CacheEntry& entry) {
    PutEntry(out, previous, path, entry);
    previous = path;
    ++count;
  });
  std::string header(kMagic);
  PutFixed(header, kFingerprintCacheVersion, 4);
  PutFixed(header, 0, 4);
  PutFixed(header, machine_tag, 8);
  PutFixed(header, count, 8);
  PutFixed(header, out.size() - kHeaderSize, 8);
  PutFixed(header, Crc32Of(header, std::string_view(out).substr(kHeaderSize)), 4);
  out.replace(0, kHeaderSize, header);
  return out;
}

std::optional<FingerprintCache> DecodeFingerprintCache(std::string_view bytes,
                                                       std::uint64_t machine_tag) {
  if (bytes.size() < kHeaderSize || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  if (GetFixed(bytes, 8, 4) != kFingerprintCacheVersion || GetFixed(bytes, 12, 4) != 0 ||
      GetFixed(bytes, 16, 8) != machine_tag || GetFixed(bytes, 32, 8) != bytes.size() - kHeaderSize)
    return std::nullopt;
  const std::string_view body = bytes.substr(kHeaderSize);
  if (GetFixed(bytes, 40, 4) != Crc32Of(bytes.substr(0, kCheckedHeader), body)) return std::nullopt;

  const std::uint64_t count = GetFixed(bytes, 24, 8);
  // An entry takes at least 13 bytes, so a count beyond that is refused before anything is
  // reserved for it; paths are front-coded, about half of their length is in the body.
  if (count > body.size() / 13) return std::nullopt;
  FingerprintCache cache;
  cache.Reserve(count, 2 * body.size());
  BodyReader in(body);
  std::string path;
  CacheEntry entry;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Paths strictly ascending: a file that repeats or misorders one is not ours.
    if (!ReadEntry(in, path, entry) || !cache.AppendSorted(path, entry)) return std::nullopt;
  }
  if (!in.AtEnd()) return std::nullopt;
  return cache;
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
  const std::string bytes = EncodeFingerprintCache(cache, machine_tag);
  // It lists the paths of the user's files: its folder is the user's alone, and one that is
  // a link or another user's is refused before anything is written.
  if (const std::string folder = FolderOf(path); !folder.empty()) MakePrivateFolder(folder, 1);
  // Not synced: a cache torn by a crash fails its checksum and is read no more than a
  // missing one, and a sync per export would cost more than the rest of a re-export.
  // A link planted at the cache's name is replaced, never written through.
  ReplaceFile(path, bytes, ReplaceSync::kUnsynced);
  cache.MarkSaved();
}

}  // namespace morvelin
