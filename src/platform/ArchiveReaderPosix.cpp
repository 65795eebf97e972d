#include "platform/ArchiveReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Error.h"
#include "platform/InputFile.h"

namespace morvelin {

namespace {

bool StartsWith(std::string_view head, std::string_view magic) {
  return head.size() >= magic.size() && head.substr(0, magic.size()) == magic;
}

// An old tar header without the ustar magic: its checksum field (octal, at 148) equals the
// sum of the header's bytes with that field taken as spaces, and it names something.
bool OldTarHeader(std::string_view head) {
  if (head.size() < 512 || head[0] == '\0') return false;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 512; ++i)
    sum += (i >= 148 && i < 156) ? 0x20u : static_cast<unsigned char>(head[i]);
  std::uint32_t stated = 0;
  bool digits = false;
  for (std::size_t i = 148; i < 156; ++i) {
    const char c = head[i];
    if (c >= '0' && c <= '7') {
      stated = stated * 8 + static_cast<std::uint32_t>(c - '0');
      digits = true;
    } else if (c == ' ' || c == '\0') {
      if (digits) break;
    } else {
      return false;
    }
  }
  return digits && stated == sum;
}

// libarchive names its members in the current locale's character set; the programs keep the
// C locale, in which a 7z's UTF-16 names with letters beyond ASCII cannot be given at all.
// The calls run in a UTF-8 locale of this thread's own, which leaves the process alone; tar
// names are bytes and come through unchanged either way.
class Utf8Locale {
 public:
  Utf8Locale() {
    static const locale_t utf8 = [] {
      locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
      return l != static_cast<locale_t>(0) ? l : ::newlocale(LC_CTYPE_MASK, "C.utf8", l);
    }();
    if (utf8 != static_cast<locale_t>(0)) previous_ = ::uselocale(utf8);
  }
  ~Utf8Locale() {
    if (previous_ != static_cast<locale_t>(0)) ::uselocale(previous_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kFirstPiece = 4 * 1024;

}  // namespace

ArchiveKind ArchiveKindOf(std::string_view head) {
  using namespace std::string_view_literals;
  if (StartsWith(head, "PK\x03\x04"sv) || StartsWith(head, "PK\x05\x06"sv) ||
      StartsWith(head, "PK\x07\x08PK\x03\x04"sv))
    return ArchiveKind::kZip;
  if (StartsWith(head, "7z\xBC\xAF\x27\x1C"sv)) return ArchiveKind::kSevenZip;
  if (StartsWith(head, "Rar!\x1A\x07"sv)) return ArchiveKind::kRar;
  if (StartsWith(head, "\x1F\x8B\x08"sv) ||
      StartsWith(head,
                 "\xFD"
                 "7zXZ\x00"sv) ||
      StartsWith(head, "\x28\xB5\x2F\xFD"sv))
    return ArchiveKind::kCompressed;
  if (head.size() >= 10 && StartsWith(head, "BZh"sv) && head[3] >= '1' && head[3] <= '9' &&
      head.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"sv)
    return ArchiveKind::kCompressed;
  if (head.size() >= 263 && head.substr(257, 5) == "ustar"sv) return ArchiveKind::kTar;
  if (OldTarHeader(head)) return ArchiveKind::kTar;
  return ArchiveKind::kNone;
}

std::string ArchiveHead(const InputFile& file) {
  std::string head(kArchiveHeadLength, '\0');
  std::size_t have = 0;
  while (have < head.size()) {
    const std::optional<std::size_t> n = file.ReadAt(head.data() + have, head.size() - have, have);
    if (!n) return {};
    if (*n == 0) break;
    have += *n;
  }
  head.resize(have);
  return head;
}

namespace {

// RAR5's variable-length integer at at (7 bits a byte, low first, at most ten bytes); nullopt
// past the end or when it runs on.
std::optional<std::uint64_t> Vint(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 70 && at < bytes.size(); shift += 7) {
    const unsigned char b = static_cast<unsigned char>(bytes[at++]);
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// The most blocks passed over before a file header: the main header, a comment, a quick-open
// record, a stream or two of the member before.
constexpr int kRar5BlocksBeforeFile = 8;
// The format's bound on a header's size.
constexpr std::uint64_t kRar5MaxHeader = std::uint64_t{2} << 20;

}  // namespace

bool Rar5MemberEncrypted(const RangeReader& read, std::uint64_t offset, std::string_view name) {
  using namespace std::string_view_literals;
  std::string bytes;
  if (offset == 0) {
    if (!read(0, 8, bytes) || bytes != "Rar!\x1A\x07\x01\x00"sv) return false;
    offset = 8;
  }
  for (int block = 0; block < kRar5BlocksBeforeFile; ++block) {
    // CRC-32, then the header's size, up to three bytes for the 2 MiB bound.
    std::string head;
    if (!read(offset, 7, head) && !read(offset, 6, head) && !read(offset, 5, head)) return false;
    std::size_t at = 4;
    const std::optional<std::uint64_t> size = Vint(head, at);
    if (!size || *size == 0 || *size > kRar5MaxHeader) return false;
    std::string header;
    if (!read(offset + at, static_cast<std::size_t>(*size), header)) return false;
    std::size_t p = 0;
    const auto type = Vint(header, p);
    const auto flags = Vint(header, p);
    if (!type || !flags) return false;
    std::uint64_t extra = 0, data = 0;
    if (*flags & 0x0001) {
      const auto v = Vint(header, p);
      if (!v) return false;
      extra = *v;
    }
    if (*flags & 0x0002) {
      const auto v = Vint(header, p);
      if (!v) return false;
      data = *v;
    }
    if (*type != 2) {
      const std::uint64_t next = offset + at + *size + data;
      if (next < offset) return false;
      offset = next;
      continue;
    }
    // The file header: file flags, unpacked size, attributes, [mtime], [data CRC-32],
    // compression, host system, name; its extra area is the header's last extra bytes.
    const auto file_flags = Vint(header, p);
    if (!file_flags || !Vint(header, p) || !Vint(header, p)) return false;
    if (*file_flags & 0x0002) p += 4;
    if (*file_flags & 0x0004) p += 4;
    if (p > header.size() || !Vint(header, p) || !Vint(header, p)) return false;
    const auto name_length = Vint(header, p);
    if (!name_length || *name_length > header.size() - p) return false;
    if (std::string_view(header).substr(p, static_cast<std::size_t>(*name_length)) != name)
      return false;
    if (extra > header.size() - p - *name_length) return false;
    std::size_t record = header.size() - static_cast<std::size_t>(extra);
    while (record < header.size()) {
      std::size_t r = record;
      const auto record_size = Vint(header, r);
      if (!record_size || *record_size == 0 || *record_size > header.size() - r) return false;
      const std::size_t record_end = r + static_cast<std::size_t>(*record_size);
      const auto record_type = Vint(header, r);
      if (!record_type || r > record_end) return false;
      if (*record_type == 0x01) return true;
      record = record_end;
    }
    return false;
  }
  return false;
}

struct ArchiveReader::State {
  const InputFile* file = nullptr;  // nullptr: memory holds the bytes
  std::string_view memory;
  std::uint64_t begin = 0;  // the range of the file read as the archive
  std::uint64_t end = 0;
  std::uint64_t position = 0;  // relative to begin
  std::uint64_t bytes_read = 0;
  int read_errno = 0;
  std::vector<char> buffer = std::vector<char>(kBlock);
  archive* a = nullptr;
  archive_entry* entry = nullptr;
  // A 7z's content is read block by block as libarchive gives it (ReadBlocks): a block that
  // comes with a warning is kept, where archive_read_data drops what it had gathered with it.
  // A 7z's content has no holes, so the blocks follow each other.
  bool blocks = false;
  // How much the next read callback reads. A 7z is read in jumps (to its header at the end,
  // then to each block's packed stream), and a pass often wants one small block among many:
  // after each jump the reads start small and double while they go on straight, so that
  // what is read stays near what is needed. Other kinds read kBlock at a time.
  bool ramp = false;
  std::size_t piece = kBlock;
  const char* block = nullptr;
  std::size_t block_left = 0;
  bool block_end = false;
  bool content_belied = false;

  ~State() {
    if (a != nullptr) archive_read_free(a);
  }

  // The bytes [offset, offset + count) of the archive's range, read apart from libarchive's
  // own reading (which keeps its place).
  bool ReadRange(std::uint64_t offset, std::size_t count, std::string& out) {
    const std::uint64_t length = end - begin;
    if (offset > length || count > length - offset) return false;
    if (file == nullptr) {
      out.assign(memory.substr(static_cast<std::size_t>(begin + offset), count));
      return true;
    }
    out.resize(count);
    std::size_t have = 0;
    while (have < count) {
      const std::optional<std::size_t> n =
          file->ReadAt(out.data() + have, count - have, begin + offset + have);
      if (!n || *n == 0) return false;
      have += *n;
      bytes_read += *n;
    }
    return true;
  }

  std::string Reason() const {
    if (read_errno != 0) return SystemReason(read_errno);
    const char* text = a != nullptr ? archive_error_string(a) : nullptr;
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("damaged archive");
  }

  static la_ssize_t ReadCallback(archive* a, void* data, const void** out) {
    State& s = *static_cast<State*>(data);
    const std::uint64_t left = s.end - s.begin - s.position;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, s.piece));
    if (s.ramp) s.piece = std::min(s.piece * 2, kBlock);
    *out = s.buffer.data();
    if (want == 0) return 0;
    if (s.file == nullptr) {
      *out = s.memory.data() + s.begin + s.position;
      s.position += want;
      s.bytes_read += want;
      return static_cast<la_ssize_t>(want);
    }
    const std::optional<std::size_t> n =
        s.file->ReadAt(s.buffer.data(), want, s.begin + s.position);
    if (!n) {
      s.read_errno = errno;
      archive_set_error(a, errno, "%s", std::strerror(errno));
      return -1;
    }
    s.position += *n;
    s.bytes_read += *n;
    return static_cast<la_ssize_t>(*n);
  }

  static la_int64_t SkipCallback(archive*, void* data, la_int64_t request) {
    State& s = *static_cast<State*>(data);
    const std::uint64_t left = s.end - s.begin - s.position;
    const std::uint64_t step = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(request));
    if (s.ramp && step > 0) s.piece = kFirstPiece;
    s.position += step;
    return static_cast<la_int64_t>(step);
  }

  static la_int64_t SeekCallback(archive*, void* data, la_int64_t offset, int whence) {
    State& s = *static_cast<State*>(data);
    const std::int64_t length = static_cast<std::int64_t>(s.end - s.begin);
    std::int64_t to = offset;
    if (whence == SEEK_CUR) to += static_cast<std::int64_t>(s.position);
    if (whence == SEEK_END) to += length;
    if (to < 0) return ARCHIVE_FATAL;
    if (s.ramp && static_cast<std::uint64_t>(to) != s.position) s.piece = kFirstPiece;
    s.position = static_cast<std::uint64_t>(std::min(to, length));
    return static_cast<la_int64_t>(s.position);
  }
};

ArchiveReader::ArchiveReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchiveReader::~ArchiveReader() = default;

namespace {

// Opens state's range with the formats and filters given; nullptr and the reason otherwise.
std::unique_ptr<ArchiveReader::State> OpenRange(std::unique_ptr<ArchiveReader::State> s,
                                                bool zip_member, ArchiveKind kind,
                                                std::string* error) {
  using State = ArchiveReader::State;
  const Utf8Locale locale;
  s->a = archive_read_new();
  if (s->a == nullptr) {
    if (error) *error = SystemReason(ENOMEM);
    return nullptr;
  }
  if (zip_member) {
    // One member's local header and data: the streaming reader, which needs no central
    // directory; its content may be stored, deflated, bzip2, lzma, xz or zstd. Its CRC-32 is
    // checked by the caller against the directory's, which is what was matched.
    archive_read_support_format_zip_streamable(s->a);
    (void)archive_read_set_format_option(s->a, "zip", "ignorecrc32", "1");
  } else {
    switch (kind) {
      case ArchiveKind::kZip:
        archive_read_support_format_zip_seekable(s->a);
        break;
      case ArchiveKind::kSevenZip:
        archive_read_support_format_7zip(s->a);
        s->blocks = true;
        s->ramp = true;
        s->piece = kFirstPiece;
        break;
      case ArchiveKind::kRar:
        archive_read_support_format_rar(s->a);
        archive_read_support_format_rar5(s->a);
        break;
      case ArchiveKind::kTar:
        archive_read_support_format_tar(s->a);
        break;
      case ArchiveKind::kCompressed:
        archive_read_support_filter_gzip(s->a);
        archive_read_support_filter_bzip2(s->a);
        archive_read_support_filter_xz(s->a);
        archive_read_support_filter_zstd(s->a);
        archive_read_support_format_tar(s->a);
        // A lone compressed file is one member of its own; raw bids last, so a compressed
        // tar stays a tar.
        archive_read_support_format_raw(s->a);
        break;
      case ArchiveKind::kNone:
        if (error) *error = "no archive";
        return nullptr;
    }
  }
  archive_read_set_read_callback(s->a, &State::ReadCallback);
  archive_read_set_skip_callback(s->a, &State::SkipCallback);
  // Only the formats that jump about need to seek; a stream read straight through keeps
  // what it has read, where a seek would have it read again.
  if (!zip_member &&
      (kind == ArchiveKind::kSevenZip || kind == ArchiveKind::kZip || kind == ArchiveKind::kRar))
    archive_read_set_seek_callback(s->a, &State::SeekCallback);
  archive_read_set_callback_data(s->a, s.get());
  if (archive_read_open1(s->a) != ARCHIVE_OK) {
    if (error) *error = s->Reason();
    return nullptr;
  }
  return s;
}

}  // namespace

std::unique_ptr<ArchiveReader> ArchiveReader::Open(const InputFile& file, ArchiveKind kind,
                                                   std::string* error) {
  auto s = std::make_unique<State>();
  s->file = &file;
  s->end = file.Length();
  s = OpenRange(std::move(s), false, kind, error);
  if (!s) return nullptr;
  return std::unique_ptr<ArchiveReader>(new ArchiveReader(std::move(s)));
}

std::unique_ptr<ArchiveReader> ArchiveReader::OpenMemory(std::string_view bytes, ArchiveKind kind,
                                                         std::string* error) {
  auto s = std::make_unique<State>();
  s->memory = bytes;
  s->end = bytes.size();
  s = OpenRange(std::move(s), false, kind, error);
  if (!s) return nullptr;
  return std::unique_ptr<ArchiveReader>(new ArchiveReader(std::move(s)));
}

std::unique_ptr<ArchiveReader> ArchiveReader::OpenZipMember(const InputFile& file,
                                                            std::uint64_t offset,
                                                            std::uint64_t length,
                                                            std::string* error) {
  auto s = std::make_unique<State>();
  s->file = &file;
  s->begin = std::min(offset, file.Length());
  s->end = s->begin + std::min(length, file.Length() - s->begin);
  s = OpenRange(std::move(s), true, ArchiveKind::kZip, error);
  if (!s) return nullptr;
  return std::unique_ptr<ArchiveReader>(new ArchiveReader(std::move(s)));
}

ArchiveReader::Next ArchiveReader::NextEntry(ArchiveEntry& out, std::string* error) {
  const Utf8Locale locale;
  State& s = *state_;
  const int r = archive_read_next_header(s.a, &s.entry);
  if (r == ARCHIVE_EOF) return Next::kEnd;
  // A warning (a name that could not be converted, say) still gives the member.
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    if (error) *error = s.Reason();
    return Next::kError;
  }
  out = {};
  s.block_left = 0;
  s.block_end = false;
  s.content_belied = false;
  const char* name = archive_entry_pathname(s.entry);
  out.name = name != nullptr ? name : "";
  out.regular = archive_entry_filetype(s.entry) == AE_IFREG;
  out.size_known = archive_entry_size_is_set(s.entry) != 0;
  out.size = out.size_known ? static_cast<std::uint64_t>(archive_entry_size(s.entry)) : 0;
  out.encrypted = archive_entry_is_data_encrypted(s.entry) != 0;
  out.has_mtime = archive_entry_mtime_is_set(s.entry) != 0;
  if (out.has_mtime) {
    out.mtime_sec = archive_entry_mtime(s.entry);
    out.mtime_nsec = archive_entry_mtime_nsec(s.entry);
  }
  if (!out.encrypted && out.regular && archive_format(s.a) == ARCHIVE_FORMAT_RAR_V5) {
    const RangeReader read = [&s](std::uint64_t offset, std::size_t count, std::string& bytes) {
      return s.ReadRange(offset, count, bytes);
    };
    out.encrypted = Rar5MemberEncrypted(
        read,
        static_cast<std::uint64_t>(std::max<la_int64_t>(archive_read_header_position(s.a), 0)),
        out.name);
  }
  out.whole_file = archive_format(s.a) == ARCHIVE_FORMAT_RAW;
  // The raw format gives a lone compressed file no type; it is the file's content.
  if (out.whole_file) out.regular = true;
  return Next::kEntry;
}

std::optional<std::size_t> ArchiveReader::Read(void* buffer, std::size_t count,
                                               std::string* error) {
  const Utf8Locale locale;
  State& s = *state_;
  if (s.blocks) return ReadBlocks(buffer, count, error);
  const la_ssize_t n = archive_read_data(s.a, buffer, count);
  if (n < 0) {
    if (error) *error = s.Reason();
    return std::nullopt;
  }
  return static_cast<std::size_t>(n);
}

std::optional<std::size_t> ArchiveReader::ReadBlocks(void* buffer, std::size_t count,
                                                     std::string* error) {
  State& s = *state_;
  // An empty block is passed over, a few at most: libarchive gives none from a 7z.
  for (int tries = 0; s.block_left == 0 && !s.block_end && tries < 16; ++tries) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(s.a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) {
      s.block_end = true;
    } else if (r == ARCHIVE_OK || r == ARCHIVE_WARN) {
      // A warning comes with its block whole: the content does not match the CRC-32 the
      // archive stores for it, which the caller, checking what it reads, finds too.
      s.block = static_cast<const char*>(block);
      s.block_left = size;
      if (r == ARCHIVE_WARN) s.content_belied = true;
    } else {
      if (error) *error = s.Reason();
      return std::nullopt;
    }
  }
  const std::size_t n = std::min(count, s.block_left);
  std::copy_n(s.block, n, static_cast<char*>(buffer));
  s.block += n;
  s.block_left -= n;
  return n;
}

std::uint64_t ArchiveReader::BytesRead() const { return state_->bytes_read; }

bool ArchiveReader::ContentBeliesStoredCrc() const { return state_->content_belied; }

}  // namespace morvelin
