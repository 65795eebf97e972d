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
#include "core/SevenZipHeader.h"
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

// The range reader of a zip's directory reader over an open file.
FoundMember FactsOf(const std::vector<ZipMember>& members, std::size_t k) {
  FoundMember found;
  found.number = k + 1;
  found.name = members[k].name;
  found.facts.size = members[k].size;
  found.facts.crc = members[k].crc;
  return found;
}

// The members of a zip's directory whose keys are recorded, in order: (k, position); those
// the directory says are encrypted go to encrypted instead.
struct Hit {
  std::size_t k;
  std::size_t position;
};
std::vector<Hit> ZipHits(const std::vector<ZipMember>& members, const IdentIndex& index,
                         std::vector<std::size_t>* encrypted) {
  std::vector<Hit> hits;
  for (std::size_t k = 0; k < members.size(); ++k) {
    const ZipMember& m = members[k];
    if (!m.RegularFile()) continue;
    const std::string size = SizeText(m.size);
    if (!index.HasSize(size)) continue;
    const IdentIndex::FindResult hit = index.FindKey(RecordKey(CrcText(m.crc), size));
    if (!hit.found) continue;
    if (m.Encrypted()) {
      if (encrypted) encrypted->push_back(k);
      continue;
    }
    hits.push_back({k, hit.position});
  }
  return hits;
}

// The member's reader from its local header on, its header read: nullptr, with the reason,
// when the archive is damaged there.
std::unique_ptr<ArchiveReader> OpenMember(const InputFile& file, const ZipMember& m,
                                          std::uint64_t span, ArchiveEntry& entry,
                                          std::string* error) {
  std::unique_ptr<ArchiveReader> reader =
      ArchiveReader::OpenZipMember(file, m.local_offset, span, error);
  if (!reader || reader->NextEntry(entry, error) != ArchiveReader::Next::kEntry) return nullptr;
  return reader;
}

}  // namespace

StagedMember* ZipStage::Find(std::size_t number) {
  const auto at =
      std::lower_bound(members.begin(), members.end(), number,
                       [](const StagedMember& m, std::size_t n) { return m.number < n; });
  return at != members.end() && at->number == number ? &*at : nullptr;
}

StagedContent::~StagedContent() = default;

std::optional<std::size_t> StagedContent::Read(void* buffer, std::size_t count,
                                               std::string* reason) {
  if (!afresh_) {
    std::string error = "a member's local header is missing";
    ArchiveEntry entry;
    const std::optional<std::uint64_t> span =
        ZipMemberSpan(entry_, file_.Length(), RangesOf(file_));
    std::unique_ptr<ArchiveReader> reader =
        span ? OpenMember(file_, entry_, *span, entry, &error) : nullptr;
    if (!reader) {
      if (reason) *reason = "the archive could not be read: " + error;
      return std::nullopt;
    }
    afresh_ = std::make_unique<ZipContent>(std::move(reader));
  }
  return afresh_->Read(buffer, count, reason);
}

std::optional<ZipStage> ReadZipStage(const std::string& path, const IdentIndex& index,
                                     std::vector<ZipHit>& hits) {
  hits.clear();
  try {
    const InputFile file = InputFile::Open(path);
    if (ArchiveKindOf(ArchiveHead(file)) != ArchiveKind::kZip) return std::nullopt;
    std::string error;
    std::optional<std::vector<ZipMember>> members = ReadZipDirectory(file, &error);
    if (!members) return std::nullopt;
    ZipStage stage;
    stage.identity = file.Identity();
    for (const Hit& h : ZipHits(*members, index, nullptr))
      hits.push_back({FactsOf(*members, h.k), h.position});
    stage.directory = std::move(*members);
    return stage;
  } catch (const Error&) {
    return std::nullopt;
  }
}

void WriteZipStage(const std::string& path, ZipStage& stage) {
  std::optional<InputFile> file;
  try {
    file.emplace(InputFile::Open(path));
  } catch (const Error&) {
    return;
  }
  if (!(file->Identity() == stage.identity)) return;
  const RangeReader read = RangesOf(*file);
  for (StagedMember& s : stage.members) {
    if (s.number == 0 || s.number > stage.directory.size()) continue;
    const ZipMember& m = stage.directory[s.number - 1];
    const std::optional<std::uint64_t> span = ZipMemberSpan(m, file->Length(), read);
    if (!span) return;
    std::string error;
    ArchiveEntry entry;
    std::unique_ptr<ArchiveReader> reader = OpenMember(*file, m, *span, entry, &error);
    if (!reader) return;
    if (entry.encrypted) continue;
    s.facts.size = m.size;
    s.facts.crc = m.crc;
    s.facts.has_mtime = entry.has_mtime;
    s.facts.mtime_sec = entry.mtime_sec;
    s.facts.mtime_nsec = entry.mtime_nsec;
    ZipContent content(std::move(reader));
    s.written = StageExtracted(content, s.facts, s.temporary);
  }
}

namespace {

class Look {
 public:
  Look(const std::string& path, const IdentIndex& index, MemberVisitor& visitor, ZipStage* stage)
      : path_(path), index_(index), visitor_(visitor), stage_(stage) {}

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
    // A stage read from this very file gives its directory; any change since, and the file
    // is read as it is now.
    // What was written ahead from what the file was then goes before anything is told.
    if (stage_ && !(file.Identity() == stage_->identity)) {
      stage_->members.clear();
      stage_ = nullptr;
    }
    std::optional<std::vector<ZipMember>> read_now;
    if (!stage_) {
      read_now = ReadZipDirectory(file, &error);
      if (!read_now) return Damaged(error);
    }
    const std::vector<ZipMember>& members = stage_ ? stage_->directory : *read_now;
    const std::uint64_t length = file.Length();
    const RangeReader read = RangesOf(file);
    look_.entries += members.size();
    // The members whose keys are recorded, told ahead, then read one by one.
    std::vector<std::size_t> encrypted;
    const std::vector<Hit> hits = ZipHits(members, index_, &encrypted);
    for (const std::size_t k : encrypted) Encrypted(members[k].name);
    for (const Hit& h : hits) visitor_.Ahead(FactsOf(members, h.k), h.position);
    for (const Hit& h : hits) {
      const ZipMember& m = members[h.k];
      // Its local header was read when it was written ahead, from this very file.
      StagedMember* staged = stage_ ? stage_->Find(h.k + 1) : nullptr;
      if (staged && staged->written.pending.Valid()) {
        ++look_.decompressed;
        FoundMember found = FactsOf(members, h.k);
        found.facts = staged->facts;
        StagedContent content(*staged, file, m);
        visitor_.Matched(found, h.position, content);
        continue;
      }
      const std::optional<std::uint64_t> span = ZipMemberSpan(m, length, read);
      if (!span) return Damaged("a member's local header is missing");
      ArchiveEntry entry;
      std::unique_ptr<ArchiveReader> reader = OpenMember(file, m, *span, entry, &error);
      if (!reader) return Damaged(error);
      if (entry.encrypted) {
        Encrypted(m.name);
        continue;
      }
      ++look_.decompressed;
      FoundMember found = FactsOf(members, h.k);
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

  // Whether a member of a 7z's header may be one a record has: its length is recorded and,
  // where the header stores its CRC-32, its key too. An empty content's CRC-32 is known
  // whatever the header stores (libarchive checks none there): its length settles it.
  bool MayBeRecorded(const SevenZipMember& m) const {
    const std::string size = SizeText(m.size);
    if (!index_.HasSize(size)) return false;
    return m.size == 0 || !m.has_crc || index_.FindKey(RecordKey(CrcText(m.crc), size)).found;
  }

  // A 7z whose header the reader gives: only the members whose key it may be are looked at,
  // block by block. libarchive passes over members without decompressing them until it
  // decompresses one; from then on it can only pass over a member by decompressing it. So
  // the members wanted in one block are read in one pass over the archive, which stops after
  // the last of them, and a block that holds none is never decompressed: the next block
  // with a member wanted gets a pass of its own. No block is decompressed twice.
  void SevenZip(const InputFile& file, const SevenZipListing& header) {
    look_.entries = header.members.size();
    std::vector<std::size_t> wanted;  // numbers, from 1
    for (std::size_t k = 0; k < header.members.size(); ++k)
      if (MayBeRecorded(header.members[k])) wanted.push_back(k + 1);
    std::string error;
    std::unique_ptr<ArchiveReader> reader;
    std::size_t at = 0;  // entries the pass has given
    bool decompressing = false;
    std::uint64_t folder = SevenZipMember::kNoFolder;
    for (const std::size_t w : wanted) {
      const SevenZipMember& m = header.members[w - 1];
      if (!reader || (decompressing && m.folder != folder)) {
        reader = ArchiveReader::Open(file, ArchiveKind::kSevenZip, &error);
        if (!reader) return Damaged(error);
        at = 0;
        decompressing = false;
      }
      while (at < w) {
        ArchiveEntry entry;
        const ArchiveReader::Next next = reader->NextEntry(entry, &error);
        if (next == ArchiveReader::Next::kEnd) return;
        if (next == ArchiveReader::Next::kError) return Damaged(error);
        ++at;
        // The header's member at the same place must be this one (same name, same length);
        // where it is not, the header and libarchive part ways, and from there on every
        // member whose length is recorded is decompressed, as without the header.
        const SevenZipMember& h = header.members[at - 1];
        if (entry.regular && !(h.name == entry.name && entry.size_known && h.size == entry.size)) {
          if (!Member(*reader, entry, at, nullptr, std::nullopt)) return;
          return Pass(*reader, at + 1, std::nullopt);
        }
        if (at < w || !entry.regular) continue;
        const std::size_t before = look_.decompressed;
        if (!Member(*reader, entry, at, &m, std::nullopt)) return;
        if (look_.decompressed != before) {
          decompressing = true;
          folder = m.folder;
        }
      }
    }
  }

  void Stream(const InputFile& file, ArchiveKind kind, std::optional<std::int64_t> gzip_time) {
    // A 7z's header gives each member's stored CRC-32 as well as its length. A header the
    // reader refuses (an encrypted one, a coder it does not decode, damage) leaves the look
    // as it is for any archive: libarchive's pass, and its word on damage.
    if (kind == ArchiveKind::kSevenZip) {
      if (const std::optional<SevenZipListing> header = ReadSevenZipHeader(file, nullptr))
        return SevenZip(file, *header);
    }
    std::string error;
    const std::unique_ptr<ArchiveReader> reader = ArchiveReader::Open(file, kind, &error);
    if (!reader) return Damaged(error);
    Pass(*reader, 1, gzip_time);
  }

  // The rest of a pass, from the member numbered number on.
  void Pass(ArchiveReader& reader, std::size_t number, std::optional<std::int64_t> gzip_time) {
    std::string error;
    for (;; ++number) {
      ArchiveEntry entry;
      const ArchiveReader::Next next = reader.NextEntry(entry, &error);
      if (next == ArchiveReader::Next::kEnd) return;
      if (next == ArchiveReader::Next::kError) return Damaged(error);
      ++look_.entries;
      if (!Member(reader, entry, number, nullptr, gzip_time)) return;
    }
  }

  // One member of a pass: decompressed when its length is recorded (and, where stored is the
  // header's word on it, its key), told to the visitor when its key is. false when the archive
  // turns out damaged, which is then told.
  bool Member(ArchiveReader& reader, ArchiveEntry& entry, std::size_t number,
              const SevenZipMember* stored, std::optional<std::int64_t> gzip_time) {
    if (!entry.regular) return true;
    std::string error;
    std::vector<char>& buffer = buffer_;
    buffer.resize(kPiece);
    const std::string name = entry.whole_file ? WholeFileMemberName(path_) : entry.name;
    if (entry.whole_file && !entry.has_mtime && gzip_time) {
      entry.has_mtime = true;
      entry.mtime_sec = *gzip_time;
      entry.mtime_nsec = 0;
    }
    std::uint64_t limit = entry.size;
    if (entry.size_known) {
      if (!index_.HasSize(SizeText(entry.size))) return true;
    } else {
      if (!largest_) largest_ = LargestRecordedSize(index_);
      limit = *largest_;
    }
    if (entry.encrypted) {
      Encrypted(name);
      return true;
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
      const std::optional<std::size_t> n = reader.Read(buffer.data(), want, &error);
      if (!n) {
        Damaged(error);
        return false;
      }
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
      return true;
    }
    if (entry.size_known && have != entry.size) return true;
    const std::string size = SizeText(have);
    if (!entry.size_known && !index_.HasSize(size)) return true;
    crc ^= 0xFFFFFFFFu;
    // A content that is not what its header's CRC-32 says is offered as what the header
    // says, as a zip member is: the extraction finds it wrong and places nothing.
    if (stored && stored->has_crc && have > 0) crc = stored->crc;
    const IdentIndex::FindResult hit = index_.FindKey(RecordKey(CrcText(crc), size));
    if (!hit.found) return true;
    FoundMember found;
    found.number = number;
    found.name = name;
    found.facts.size = have;
    found.facts.crc = crc;
    found.facts.has_mtime = entry.has_mtime;
    found.facts.mtime_sec = entry.mtime_sec;
    found.facts.mtime_nsec = entry.mtime_nsec;
    visitor_.Matched(found, hit.position, spool);
    return true;
  }

  const std::string& path_;
  const IdentIndex& index_;
  MemberVisitor& visitor_;
  ZipStage* stage_;
  ArchiveLook look_;
  std::optional<std::uint64_t> largest_;
  std::vector<char> buffer_;
};

}  // namespace

ArchiveLook LookIntoArchive(const std::string& path, const IdentIndex& index,
                            MemberVisitor& visitor, ZipStage* stage) {
  return Look(path, index, visitor, stage).Run();
}

}  // namespace morvelin
