#include "core/ZipDirectory.h"

#include <algorithm>

#include "platform/InputFile.h"

namespace morvelin {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndLength = 22;
constexpr std::size_t kEntryLength = 46;
constexpr std::size_t kLocalLength = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::size_t kShortTail = 1024;
// A directory larger than this is no directory this program reads: 16 million members of
// a typical name's length. Its length comes from the file, which may lie.
constexpr std::uint64_t kMaxDirectory = std::uint64_t{1} << 30;

std::uint16_t U16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t U32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}
std::uint64_t U64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(U32(b, at)) | static_cast<std::uint64_t>(U32(b, at + 4)) << 32;
}

bool Fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}

struct DirectoryPlace {
  std::uint64_t offset = 0;  // where the directory lies in the file
  std::uint64_t length = 0;
  std::uint64_t count = 0;
  // What to add to every offset the zip states (a stub before it), or to take from it (the
  // zip states offsets past where it lies): both in unsigned arithmetic, as the stated
  // offsets are any 64-bit numbers.
  std::uint64_t shift_up = 0, shift_down = 0;
};

// The end record: the last signature in the tail whose comment length reaches the file's end
// exactly (a signature inside a comment does not), else the last one at all.
std::optional<std::size_t> FindEnd(std::string_view tail) {
  if (tail.size() < kEndLength) return std::nullopt;
  std::optional<std::size_t> any;
  for (std::size_t at = tail.size() - kEndLength + 1; at-- > 0;) {
    if (U32(tail, at) != kEndSignature) continue;
    if (at + kEndLength + U16(tail, at + 20) == tail.size()) return at;
    if (!any) any = at;
  }
  return any;
}

bool Locate(std::uint64_t file_length, const RangeReader& read, DirectoryPlace& place,
            std::string* error) {
  // Most zips carry no comment: a short tail holds their end record (and a zip64 locator),
  // and only where it does not is the longest tail a comment allows read.
  std::uint64_t tail_length = std::min<std::uint64_t>(file_length, kShortTail);
  std::string tail;
  if (!read(file_length - tail_length, static_cast<std::size_t>(tail_length), tail))
    return Fail(error, "the zip's end could not be read");
  std::optional<std::size_t> end = FindEnd(tail);
  if (!end || *end + kEndLength + U16(tail, *end + 20) != tail.size()) {
    const std::uint64_t longest =
        std::min<std::uint64_t>(file_length, kEndLength + kMaxComment + 20);
    if (longest > tail_length) {
      tail_length = longest;
      if (!read(file_length - tail_length, static_cast<std::size_t>(tail_length), tail))
        return Fail(error, "the zip's end could not be read");
      end = FindEnd(tail);
    }
  }
  if (!end) return Fail(error, "no zip end record");
  const std::uint64_t end_at = file_length - tail_length + *end;
  place.count = U16(tail, *end + 10);
  place.length = U32(tail, *end + 12);
  std::uint64_t stated = U32(tail, *end + 16);
  std::uint64_t directory_end = end_at;

  const bool wants64 = place.count == 0xFFFF || place.length == 0xFFFFFFFF || stated == 0xFFFFFFFF;
  if (*end >= 20 && U32(tail, *end - 20) == kZip64LocatorSignature) {
    const std::uint64_t record_at = U64(tail, *end - 20 + 8);
    std::string record;
    // The record is right before its locator; where a stub shifted everything, the locator's
    // offset is off by the same amount as the directory's.
    std::uint64_t at = record_at;
    if (at + 56 > file_length || !read(at, 56, record) || U32(record, 0) != kZip64EndSignature) {
      if (end_at < 20 + 56) return Fail(error, "no zip64 end record");
      at = end_at - 20 - 56;
      if (!read(at, 56, record) || U32(record, 0) != kZip64EndSignature)
        return Fail(error, "no zip64 end record");
    }
    place.count = U64(record, 32);
    place.length = U64(record, 40);
    stated = U64(record, 48);
    directory_end = at;
  } else if (wants64 && place.count == 0xFFFF && place.length != 0xFFFFFFFF &&
             stated != 0xFFFFFFFF) {
    // 65,535 members in a plain zip: a count that only happens to be the largest.
  } else if (wants64) {
    return Fail(error, "no zip64 end record");
  }
  if (place.length > kMaxDirectory) return Fail(error, "the zip's directory is too large");
  if (place.length > directory_end) return Fail(error, "the zip's directory runs past its start");
  // Where the directory really lies: right before the end records. A zip behind a stub
  // states offsets without the stub.
  place.offset = directory_end - place.length;
  if (place.offset >= stated) {
    place.shift_up = place.offset - stated;
  } else {
    place.shift_down = stated - place.offset;
  }
  if (place.count > place.length / kEntryLength)
    return Fail(error, "the zip's directory is damaged");
  return true;
}

// The zip64 extra field's values for the entry's fields that hold their all-ones mark, in
// the order size, compressed size, local offset.
bool ReadZip64Extra(std::string_view extra, ZipMember& m, bool need_size, bool need_compressed,
                    bool need_offset) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = U16(extra, at), length = U16(extra, at + 2);
    if (at + 4 + length > extra.size()) break;
    if (id == 0x0001) {
      std::size_t v = at + 4;
      const std::size_t stop = at + 4 + length;
      auto take = [&](bool needed, std::uint64_t& field) {
        if (!needed) return true;
        if (v + 8 > stop) return false;
        field = U64(extra, v);
        v += 8;
        return true;
      };
      return take(need_size, m.size) && take(need_compressed, m.compressed_size) &&
             take(need_offset, m.local_offset);
    }
    at += 4 + length;
  }
  return !need_size && !need_compressed && !need_offset;
}

}  // namespace

bool ZipMember::RegularFile() const {
  if (!name.empty() && name.back() == '/') return false;
  if (made_by_system == 3) {
    // A folder or a link (whose content is the path it leads to); any other type a mode
    // may name is, in a zip, a member's content like a file's, as libarchive reads it too.
    const std::uint32_t type = (external_attributes >> 16) & 0170000;
    if (type == 0040000 || type == 0120000) return false;
  }
  // MS-DOS attributes, which only a zip made on MS-DOS's file system (0) is known to mean: the
  // folder bit. Other systems' attributes are passed over, as libarchive passes over them.
  if (made_by_system == 0 && (external_attributes & 0x10) != 0) return false;
  return true;
}

std::optional<std::vector<ZipMember>> ReadZipDirectory(std::uint64_t file_length,
                                                       const RangeReader& read,
                                                       std::string* error) {
  DirectoryPlace place;
  if (!Locate(file_length, read, place, error)) return std::nullopt;
  std::string dir;
  if (!read(place.offset, static_cast<std::size_t>(place.length), dir)) {
    Fail(error, "the zip's directory could not be read");
    return std::nullopt;
  }
  std::vector<ZipMember> members;
  members.reserve(static_cast<std::size_t>(place.count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < place.count; ++i) {
    if (at + kEntryLength > dir.size() || U32(dir, at) != kEntrySignature) {
      Fail(error, "the zip's directory is damaged");
      return std::nullopt;
    }
    ZipMember m;
    m.made_by_system = static_cast<std::uint8_t>(U16(dir, at + 4) >> 8);
    m.flags = U16(dir, at + 8);
    m.method = U16(dir, at + 10);
    m.crc = U32(dir, at + 16);
    m.compressed_size = U32(dir, at + 20);
    m.size = U32(dir, at + 24);
    const std::size_t name_length = U16(dir, at + 28), extra_length = U16(dir, at + 30),
                      comment_length = U16(dir, at + 32);
    m.external_attributes = U32(dir, at + 38);
    m.local_offset = U32(dir, at + 42);
    const std::size_t next = at + kEntryLength + name_length + extra_length + comment_length;
    if (next > dir.size()) {
      Fail(error, "the zip's directory is damaged");
      return std::nullopt;
    }
    m.name.assign(dir, at + kEntryLength, name_length);
    const std::string_view extra =
        std::string_view(dir).substr(at + kEntryLength + name_length, extra_length);
    if (!ReadZip64Extra(extra, m, m.size == 0xFFFFFFFF, m.compressed_size == 0xFFFFFFFF,
                        m.local_offset == 0xFFFFFFFF)) {
      Fail(error, "a zip64 member lacks its sizes");
      return std::nullopt;
    }
    // Every local header lies before the directory: an offset that leads anywhere else (or
    // does not fit) is a damaged directory.
    const bool outside = m.local_offset < place.shift_down ||
                         m.local_offset - place.shift_down >= place.offset - place.shift_up;
    if (outside) {
      Fail(error, "a zip member lies outside the zip");
      return std::nullopt;
    }
    m.local_offset = m.local_offset - place.shift_down + place.shift_up;
    members.push_back(std::move(m));
    at = next;
  }
  return members;
}

std::optional<std::vector<ZipMember>> ReadZipDirectory(const InputFile& file, std::string* error) {
  return ReadZipDirectory(file.Length(), RangesOf(file), error);
}

std::optional<std::vector<ZipMember>> ParseZipDirectory(std::string_view bytes,
                                                        std::string* error) {
  return ReadZipDirectory(bytes.size(), RangesOf(bytes), error);
}

std::optional<std::uint64_t> ZipMemberSpan(const ZipMember& member, std::uint64_t file_length,
                                           const RangeReader& read) {
  std::string header;
  if (member.local_offset + kLocalLength > file_length ||
      !read(member.local_offset, kLocalLength, header) || U32(header, 0) != kLocalSignature)
    return std::nullopt;
  // The data descriptor after the data: signature, CRC and two 64-bit sizes at most.
  constexpr std::uint64_t kDescriptor = 4 + 4 + 8 + 8;
  const std::uint64_t span =
      kLocalLength + U16(header, 26) + U16(header, 28) + member.compressed_size + kDescriptor;
  return std::min(span, file_length - member.local_offset);
}

}  // namespace morvelin
