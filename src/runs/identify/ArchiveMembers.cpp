#include "runs/identify/ArchiveMembers.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "core/CRC32.h"
#include "core/IdentIndex.h"
#include "core/MemberNames.h"
#include "core/RecordLine.h"
#include "core/ZipDirectory.h"
#include "platform/ArchiveReader.h"
#include "platform/Error.h"
#include "platform/ExtractedFile.h"
#include "platform/InputFile.h"

namespace morvelin {

namespace {

constexpr std::size_t kPiece = 256 * 1024;
// A member read to learn its CRC-32 waits in memory up to this length, beyond in a file.
constexpr std::size_t kInMemory = std::size_t{16} << 20;

// The largest length any record has: how far a lone compressed file, whose length nothing
// states, is worth decompressing.
std::uint64_t LargestRecordedSize(const IdentIndex& index) {
  std::uint64_t largest = 0;
  for (std::size_t r = 0; r < index.RecordCount(); ++r) {
    const std::string_view size = index.RecordAt(r).SizeField;
    std::uint64_t value = 0;
    bool digits = !size.empty() && size.size() <= 19;
    for (const char c : size) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) largest = std::max(largest, value);
  }
  return largest;
}

// A zip member's content, read through libarchive from its local header.
class ZipContent final : public MemberContent {
 public:
  explicit ZipContent(std::unique_ptr<ArchiveReader> reader) : reader_(std::move(reader)) {}
  std::optional<std::size_t> Read(void* buffer, std::size_t count, std::string* reason) override {
    std::string why;
    const std::optional<std::size_t> n = reader_->Read(buffer, count, &why);
    if (!n && reason) *reason = "the archive could not be read: " + why;
    return n;
  }

 private:
  std::unique_ptr<ArchiveReader> reader_;
};

// A member read once to learn its CRC-32, kept until it is placed: in memory, or beyond
// kInMemory in a file without a name.
class Spool final : public MemberContent {
 public:
  // 0, or the errno that kept the piece from being kept.
  int Add(const char* data, std::size_t count) {
    if (!file_ && memory_.size() + count <= kInMemory) {
      memory_.append(data, count);
      return 0;
    }
    int error = 0;
    if (!file_) {
      file_ = AnonymousFile::Create(&error);
      if (!file_) return error;
      if ((error = file_->Write(memory_.data(), memory_.size())) != 0) return error;
      std::string().swap(memory_);
    }
    return file_->Write(data, count);
  }

  std::optional<std::size_t> Read(void* buffer, std::size_t count, std::string* reason) override {
    if (!file_) {
      const std::size_t n = std::min(count, memory_.size() - static_cast<std::size_t>(at_));
      std::copy_n(memory_.data() + at_, n, static_cast<char*>(buffer));
      at_ += n;
      return n;
    }
    const std::optional<std::size_t> n = file_->ReadAt(buffer, count, at_);
    if (!n) {
      if (reason) *reason = SystemReason(errno);
      return std::nullopt;
    }
    at_ += *n;
    return n;
  }

 private:
  std::string memory_;
  std::unique_ptr<AnonymousFile> file_;
  std::uint64_t at_ = 0;
};

class Look {
 public:
  Look(const std::string& path, const IdentIndex& index, MemberVisitor& visitor)
      : path_(path), index_(index), visitor_(visitor) {}

  ArchiveLook Run() {
    std::optional<InputFile> file;
    try {
      file.emplace(InputFile::Open(path_));
    } catch (const Error& e) {
      visitor_.Problem(std::string(kArchiveNotReadMessage) + path_, e.what());
      return look_;
    }
    const std::string head = ArchiveHead(*file);
    const ArchiveKind kind = ArchiveKindOf(head);
    if (kind == ArchiveKind::kNone) return look_;
    look_.archive = true;
    if (kind == ArchiveKind::kZip) {
      Zip(*file);
    } else {
      Stream(*file, kind, GzipTime(head));
    }
    return look_;
  }

 private:
  void Damaged(const std::string& reason) {
    visitor_.Problem(std::string(kArchiveNotReadMessage) + path_, reason);
  }
  void Encrypted(const std::string& name) {
    visitor_.Problem(std::string(kMemberEncryptedMessage) + MemberDisplayName(path_, name),
                     "the member is encrypted");
  }

  void Zip(const InputFile& file) {
    std::string error;
    const std::optional<std::vector<ZipMember>> members = ReadZipDirectory(file, &error);
    if (!members) return Damaged(error);
    const std::uint64_t length = file.Length();
    const ZipRangeReader read = [&file, length](std::uint64_t offset, std::size_t count,
                                                std::string& out) {
      if (offset > length || count > length - offset) return false;
      out.resize(count);
      const std::optional<std::size_t> n = file.ReadAt(out.data(), count, offset);
      return n && *n == count;
    };
    // The members whose keys are recorded, told ahead, then read one by one.
    struct Hit {
      std::size_t k;
      std::size_t position;
    };
    std::vector<Hit> hits;
    for (std::size_t k = 0; k < members->size(); ++k) {
      const ZipMember& m = (*members)[k];
      ++look_.entries;
      if (!m.RegularFile()) continue;
      const std::string size = SizeText(m.size);
      if (!index_.HasSize(size)) continue;
      const IdentIndex::FindResult hit = index_.FindKey(RecordKey(CrcText(m.crc), size));
      if (!hit.found) continue;
      if (m.Encrypted()) {
        Encrypted(m.name);
        continue;
      }
      hits.push_back({k, hit.position});
    }
    const auto facts_of = [&](std::size_t k) {
      FoundMember found;
      found.number = k + 1;
      found.name = (*members)[k].name;
      found.facts.size = (*members)[k].size;
      found.facts.crc = (*members)[k].crc;
      return found;
    };
    for (const Hit& h : hits) visitor_.Ahead(facts_of(h.k), h.position);
    for (const Hit& h : hits) {
      const ZipMember& m = (*members)[h.k];
      const std::optional<std::uint64_t> span = ZipMemberSpan(m, length, read);
      if (!span) return Damaged("a member's local header is missing");
      std::unique_ptr<ArchiveReader> reader =
          ArchiveReader::OpenZipMember(file, m.local_offset, *span, &error);
      ArchiveEntry entry;
      if (!reader || reader->NextEntry(entry, &error) != ArchiveReader::Next::kEntry)
        return Damaged(error);
      if (entry.encrypted) {
        Encrypted(m.name);
        continue;
      }
      ++look_.decompressed;
      FoundMember found = facts_of(h.k);
      found.facts.has_mtime = entry.has_mtime;
      found.facts.mtime_sec = entry.mtime_sec;
      found.facts.mtime_nsec = entry.mtime_nsec;
      ZipContent content(std::move(reader));
      visitor_.Matched(found, h.position, content);
    }
  }

  // The modification time a gzip header keeps of the file it compressed (0: none), which
  // the reader does not give for a lone compressed file.
  static std::optional<std::int64_t> GzipTime(std::string_view head) {
    if (head.size() < 8 || head[0] != '\x1F' || head[1] != '\x8B') return std::nullopt;
    std::uint32_t t = 0;
    for (int i = 7; i >= 4; --i) t = t << 8 | static_cast<unsigned char>(head[i]);
    if (t == 0) return std::nullopt;
    return static_cast<std::int64_t>(t);
  }

  void Stream(const InputFile& file, ArchiveKind kind, std::optional<std::int64_t> gzip_time) {
    std::string error;
    const std::unique_ptr<ArchiveReader> reader = ArchiveReader::Open(file, kind, &error);
    if (!reader) return Damaged(error);
    std::vector<char> buffer(kPiece);
    for (std::size_t number = 1;; ++number) {
      ArchiveEntry entry;
      const ArchiveReader::Next next = reader->NextEntry(entry, &error);
      if (next == ArchiveReader::Next::kEnd) return;
      if (next == ArchiveReader::Next::kError) return Damaged(error);
      ++look_.entries;
      if (!entry.regular) continue;
      const std::string name = entry.whole_file ? WholeFileMemberName(path_) : entry.name;
      if (entry.whole_file && !entry.has_mtime && gzip_time) {
        entry.has_mtime = true;
        entry.mtime_sec = *gzip_time;
        entry.mtime_nsec = 0;
      }
      std::uint64_t limit = entry.size;
      if (entry.size_known) {
        if (!index_.HasSize(SizeText(entry.size))) continue;
      } else {
        if (!largest_) largest_ = LargestRecordedSize(index_);
        limit = *largest_;
      }
      if (entry.encrypted) {
        Encrypted(name);
        continue;
      }
      ++look_.decompressed;
      Spool spool;
      std::uint32_t crc = 0xFFFFFFFFu;
      std::uint64_t have = 0;
      bool too_long = false;
      while (true) {
        const std::uint64_t room = limit - have + 1;
        const std::size_t want =
            room < buffer.size() ? static_cast<std::size_t>(room) : buffer.size();
        const std::optional<std::size_t> n = reader->Read(buffer.data(), want, &error);
        if (!n) return Damaged(error);
        if (*n == 0) break;
        if (have + *n > limit) {
          too_long = true;
          break;
        }
        if (const int e = spool.Add(buffer.data(), *n); e != 0) {
          visitor_.Problem(std::string(kMemberFailedMessage) + MemberDisplayName(path_, name),
                           SystemReason(e));
          break;
        }
        UpdateCrc32(buffer.data(), *n, crc);
        have += *n;
      }
      if (too_long) {
        // A member longer than its header states is stopped there and never placed; a lone
        // compressed file longer than every record is simply none of them.
        if (entry.size_known)
          visitor_.Problem(std::string(kMemberFailedMessage) + MemberDisplayName(path_, name),
                           kLongerThanStatedReason);
        continue;
      }
      if (entry.size_known && have != entry.size) continue;
      const std::string size = SizeText(have);
      if (!entry.size_known && !index_.HasSize(size)) continue;
      crc ^= 0xFFFFFFFFu;
      const IdentIndex::FindResult hit = index_.FindKey(RecordKey(CrcText(crc), size));
      if (!hit.found) continue;
      FoundMember found;
      found.number = number;
      found.name = name;
      found.facts.size = have;
      found.facts.crc = crc;
      found.facts.has_mtime = entry.has_mtime;
      found.facts.mtime_sec = entry.mtime_sec;
      found.facts.mtime_nsec = entry.mtime_nsec;
      visitor_.Matched(found, hit.position, spool);
    }
  }

  const std::string& path_;
  const IdentIndex& index_;
  MemberVisitor& visitor_;
  ArchiveLook look_;
  std::optional<std::uint64_t> largest_;
};

}  // namespace

ArchiveLook LookIntoArchive(const std::string& path, const IdentIndex& index,
                            MemberVisitor& visitor) {
  return Look(path, index, visitor).Run();
}

}  // namespace morvelin
