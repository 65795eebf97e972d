#include "core/SevenZipHeader.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/CRC32.h"
#include "core/Utf8.h"
#include "platform/InputFile.h"

namespace morvelin {

namespace {

constexpr std::string_view kSignature("7z\xBC\xAF\x27\x1C", 6);
constexpr std::size_t kSignatureHeader = 32;
// An encoded header may pack another; 7-Zip writes one level. Past this the file is no 7z.
constexpr int kMaxEncodings = 4;
// 7-Zip's own limits on a block's coders and their streams.
constexpr std::uint64_t kMaxCoders = 64;
constexpr std::uint64_t kMaxCoderStreams = 64;
// A block costs a few hundred bytes here however few bytes it takes in a packed header, so
// the blocks a header may list are fewer than its members: a 7z of more is read as one this
// reader refuses is.
constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 17;

// The property ids of the header.
enum Id : std::uint64_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kAnti = 0x10,
  kName = 0x11,
  kWinAttributes = 0x15,
  kEncodedHeader = 0x17,
};

// Thrown inside the reader, caught at its door: a header is read whole or not at all.
struct Refusal {
  bool unsupported;
  const char* reason;
};
[[noreturn]] void Damaged(const char* reason) { throw Refusal{false, reason}; }
[[noreturn]] void Unsupported(const char* reason) { throw Refusal{true, reason}; }

std::uint32_t Crc32Of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  UpdateCrc32(bytes.data(), bytes.size(), crc);
  return crc ^ 0xFFFFFFFFu;
}

std::uint32_t Le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint64_t Le64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(Le32(b, at)) | static_cast<std::uint64_t>(Le32(b, at + 4))
                                                       << 32;
}

// The header's bytes, read front to back; any read past the end is a damaged header.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}

  std::size_t Left() const { return data_.size() - at_; }

  std::uint8_t Byte() {
    if (at_ >= data_.size()) Damaged("the 7z header ends early");
    return static_cast<std::uint8_t>(data_[at_++]);
  }
  std::uint32_t U32() { return Le32(Take(4), 0); }
  std::uint64_t U64() { return Le64(Take(8), 0); }

  // The format's variable-length number: the high bits of the first byte that are set tell
  // how many bytes follow (little-endian), and its remaining bits are the number's top.
  std::uint64_t Number() {
    const std::uint8_t first = Byte();
    std::uint64_t value = 0;
    std::uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        const std::uint64_t high = first & (mask - 1u);
        return value | high << (8 * i);
      }
      value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }

  // A count of things that each take at least one byte of what is left.
  std::uint64_t Count() {
    const std::uint64_t n = Number();
    if (n > Left()) Damaged("a count in the 7z header runs past its end");
    return n;
  }

  std::string_view Take(std::uint64_t n) {
    if (n > Left()) Damaged("the 7z header ends early");
    const std::string_view out = data_.substr(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return out;
  }

  // A property of a kind passed over: its length, then its bytes.
  void SkipData() { Take(Number()); }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// n bits, the first in the first byte's top bit.
std::vector<bool> BitVector(Bytes& in, std::uint64_t n) {
  const std::string_view bytes = in.Take((n + 7) / 8);
  std::vector<bool> bits(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < bits.size(); ++i)
    bits[i] = ((static_cast<unsigned char>(bytes[i / 8]) >> (7 - i % 8)) & 1) != 0;
  return bits;
}

// n bits, or all of them set where the byte before says so; each item defined is followed by
// item_size bytes, which must be there.
std::vector<bool> DefinedVector(Bytes& in, std::uint64_t n, std::uint64_t item_size) {
  std::vector<bool> bits;
  if (in.Byte() != 0) {
    if (n > in.Left() / item_size) Damaged("a count in the 7z header runs past its end");
    bits.assign(static_cast<std::size_t>(n), true);
  } else {
    bits = BitVector(in, n);
  }
  if (static_cast<std::uint64_t>(std::count(bits.begin(), bits.end(), true)) >
      in.Left() / item_size)
    Damaged("a count in the 7z header runs past its end");
  return bits;
}

struct Digests {
  std::vector<bool> defined;
  std::vector<std::uint32_t> crc;
};
Digests ReadDigests(Bytes& in, std::uint64_t n) {
  Digests d;
  d.defined = DefinedVector(in, n, 4);
  d.crc.assign(d.defined.size(), 0);
  for (std::size_t i = 0; i < d.defined.size(); ++i)
    if (d.defined[i]) d.crc[i] = in.U32();
  return d;
}

// Passes over properties until the one wanted; the end of the list before it is damage.
void WaitFor(Bytes& in, std::uint64_t id) {
  while (true) {
    const std::uint64_t type = in.Number();
    if (type == id) return;
    if (type == kEnd) Damaged("a 7z header lacks a part");
    in.SkipData();
  }
}

struct Coder {
  std::string_view id;
  std::string_view properties;
  std::uint64_t in_streams = 1, out_streams = 1;
};

struct Folder {
  std::vector<Coder> coders;
  std::uint64_t in_total = 0, out_total = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> binds;  // (in, out)
  std::vector<std::uint64_t> packed;                           // the in streams read from the file
  std::vector<std::uint64_t> unpack_sizes;                     // one per out stream
  std::uint64_t main_out = 0;  // the out stream no bind takes: the block's content
  bool has_crc = false;
  std::uint32_t crc = 0;

  std::uint64_t Size() const { return unpack_sizes[static_cast<std::size_t>(main_out)]; }
};

struct StreamsInfo {
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  Digests pack_digests;
  std::vector<Folder> folders;
  // Per block, how many members' contents it holds; then, block by block, each content's
  // size and CRC-32.
  std::vector<std::uint64_t> streams_in_folder;
  std::vector<std::uint64_t> sizes;
  std::vector<bool> has_crc;
  std::vector<std::uint32_t> crc;
};

void ReadPackInfo(Bytes& in, StreamsInfo& s) {
  s.pack_pos = in.Number();
  const std::uint64_t n = in.Count();
  WaitFor(in, kSize);
  s.pack_sizes.resize(static_cast<std::size_t>(n));
  for (std::uint64_t& size : s.pack_sizes) size = in.Number();
  while (true) {
    const std::uint64_t type = in.Number();
    if (type == kEnd) break;
    if (type == kCrc) {
      s.pack_digests = ReadDigests(in, n);
    } else {
      in.SkipData();
    }
  }
}

Folder ReadFolder(Bytes& in) {
  Folder f;
  const std::uint64_t coders = in.Number();
  if (coders == 0 || coders > kMaxCoders) Unsupported("a 7z block of too many coders");
  for (std::uint64_t c = 0; c < coders; ++c) {
    Coder coder;
    const std::uint8_t flags = in.Byte();
    if ((flags & 0x80) != 0) Unsupported("a 7z coder with alternatives");
    const std::size_t id_size = flags & 0x0F;
    if (id_size > 8) Unsupported("a 7z coder id too long");
    coder.id = in.Take(id_size);
    if ((flags & 0x10) != 0) {
      coder.in_streams = in.Number();
      coder.out_streams = in.Number();
      if (coder.in_streams > kMaxCoderStreams || coder.out_streams > kMaxCoderStreams)
        Unsupported("a 7z coder of too many streams");
    }
    if ((flags & 0x20) != 0) coder.properties = in.Take(in.Number());
    f.in_total += coder.in_streams;
    f.out_total += coder.out_streams;
    f.coders.push_back(coder);
  }
  if (f.in_total > kMaxCoderStreams || f.out_total > kMaxCoderStreams)
    Unsupported("a 7z block of too many streams");
  if (f.out_total == 0) Damaged("a 7z block gives nothing");
  const std::uint64_t binds = f.out_total - 1;
  if (f.in_total < binds + 1) Damaged("a 7z block reads nothing");
  std::vector<bool> in_bound(static_cast<std::size_t>(f.in_total)),
      out_bound(static_cast<std::size_t>(f.out_total));
  for (std::uint64_t b = 0; b < binds; ++b) {
    const std::uint64_t i = in.Number(), o = in.Number();
    if (i >= f.in_total || o >= f.out_total || in_bound[i] || out_bound[o])
      Damaged("a 7z block binds its streams wrongly");
    in_bound[i] = out_bound[o] = true;
    f.binds.emplace_back(i, o);
  }
  const std::uint64_t packed = f.in_total - binds;
  if (packed == 1) {
    for (std::uint64_t i = 0; i < f.in_total; ++i)
      if (!in_bound[i]) f.packed.push_back(i);
  } else {
    for (std::uint64_t p = 0; p < packed; ++p) {
      const std::uint64_t i = in.Number();
      if (i >= f.in_total || in_bound[i]) Damaged("a 7z block reads a stream twice");
      in_bound[i] = true;
      f.packed.push_back(i);
    }
  }
  for (std::uint64_t o = 0; o < f.out_total; ++o)
    if (!out_bound[o]) f.main_out = o;
  return f;
}

void ReadUnpackInfo(Bytes& in, StreamsInfo& s) {
  WaitFor(in, kFolder);
  const std::uint64_t n = in.Count();
  if (in.Byte() != 0) Unsupported("a 7z header keeps its blocks elsewhere");
  if (n > kMaxBlocks) Unsupported("a 7z of too many blocks");
  for (std::uint64_t f = 0; f < n; ++f) s.folders.push_back(ReadFolder(in));
  WaitFor(in, kCodersUnpackSize);
  for (Folder& f : s.folders) {
    f.unpack_sizes.resize(static_cast<std::size_t>(f.out_total));
    for (std::uint64_t& size : f.unpack_sizes) size = in.Number();
  }
  while (true) {
    const std::uint64_t type = in.Number();
    if (type == kEnd) break;
    if (type == kCrc) {
      const Digests d = ReadDigests(in, n);
      for (std::size_t f = 0; f < s.folders.size(); ++f) {
        s.folders[f].has_crc = d.defined[f];
        s.folders[f].crc = d.crc[f];
      }
    } else {
      in.SkipData();
    }
  }
}

// Without this part, every block holds one content, of the block's size and CRC-32.
void OneStreamPerFolder(StreamsInfo& s) {
  s.streams_in_folder.assign(s.folders.size(), 1);
  for (const Folder& f : s.folders) {
    s.sizes.push_back(f.Size());
    s.has_crc.push_back(f.has_crc);
    s.crc.push_back(f.crc);
  }
}

void ReadSubStreamsInfo(Bytes& in, StreamsInfo& s) {
  s.streams_in_folder.assign(s.folders.size(), 1);
  std::uint64_t type = in.Number();
  if (type == kNumUnpackStream) {
    // Each content costs memory before the files are read that would show the counts wrong,
    // so no more are taken than a header may list members.
    std::uint64_t contents = 0;
    for (std::uint64_t& n : s.streams_in_folder) {
      n = in.Number();
      if (n > kMaxSevenZipMembers - contents) Unsupported("a 7z of too many contents");
      contents += n;
    }
    type = in.Number();
  }
  while (type != kCrc && type != kSize && type != kEnd) {
    in.SkipData();
    type = in.Number();
  }
  for (std::size_t f = 0; f < s.folders.size(); ++f) {
    const std::uint64_t n = s.streams_in_folder[f];
    if (n == 0) continue;
    // Every size but the last is stated, each in a byte at least; the last is what is left.
    if (n - 1 > (type == kSize ? in.Left() : 0)) Damaged("a 7z block's sizes are missing");
    std::uint64_t sum = 0;
    for (std::uint64_t j = 1; j < n; ++j) {
      const std::uint64_t size = in.Number();
      sum += size;
      if (sum < size) Damaged("a 7z block's sizes overflow");
      s.sizes.push_back(size);
    }
    const std::uint64_t whole = s.folders[f].Size();
    if (whole < sum) Damaged("a 7z block's sizes exceed the block");
    s.sizes.push_back(whole - sum);
  }
  if (type == kSize) type = in.Number();

  // A block of one content whose block CRC-32 is known needs no digest of its own.
  s.has_crc.assign(s.sizes.size(), false);
  s.crc.assign(s.sizes.size(), 0);
  std::uint64_t missing = 0;
  for (std::size_t f = 0; f < s.folders.size(); ++f) {
    const std::uint64_t n = s.streams_in_folder[f];
    if (!(n == 1 && s.folders[f].has_crc)) missing += n;
  }
  bool read_digests = false;
  while (type != kEnd) {
    if (type == kCrc && !read_digests) {
      const Digests d = ReadDigests(in, missing);
      std::size_t stream = 0, next = 0;
      for (std::size_t f = 0; f < s.folders.size(); ++f) {
        const std::uint64_t n = s.streams_in_folder[f];
        if (n == 1 && s.folders[f].has_crc) {
          s.has_crc[stream] = true;
          s.crc[stream] = s.folders[f].crc;
          ++stream;
          continue;
        }
        for (std::uint64_t j = 0; j < n; ++j, ++stream, ++next) {
          s.has_crc[stream] = d.defined[next];
          s.crc[stream] = d.crc[next];
        }
      }
      read_digests = true;
    } else {
      in.SkipData();
    }
    type = in.Number();
  }
  if (!read_digests) {
    std::size_t stream = 0;
    for (std::size_t f = 0; f < s.folders.size(); ++f) {
      const std::uint64_t n = s.streams_in_folder[f];
      if (n == 1 && s.folders[f].has_crc) {
        s.has_crc[stream] = true;
        s.crc[stream] = s.folders[f].crc;
      }
      stream += static_cast<std::size_t>(n);
    }
  }
}

StreamsInfo ReadStreamsInfo(Bytes& in) {
  StreamsInfo s;
  std::uint64_t type = in.Number();
  if (type == kPackInfo) {
    ReadPackInfo(in, s);
    type = in.Number();
  }
  if (type == kUnpackInfo) {
    ReadUnpackInfo(in, s);
    type = in.Number();
  }
  if (type == kSubStreamsInfo) {
    ReadSubStreamsInfo(in, s);
    type = in.Number();
  } else {
    OneStreamPerFolder(s);
  }
  if (type != kEnd) Damaged("a 7z header part does not end");
  // Every block reads its packed streams from those listed, in order.
  std::uint64_t packed = 0;
  for (const Folder& f : s.folders) {
    packed += f.packed.size();
    if (packed > s.pack_sizes.size()) Damaged("a 7z block reads past the packed streams");
  }
  return s;
}

// Decodes one block of the header's own: a single coder, copy, LZMA or LZMA2, over one
// packed stream, to exactly the block's size.
std::string DecodeFolder(const Folder& f, std::string_view packed) {
  if (f.coders.size() != 1 || f.in_total != 1 || f.out_total != 1)
    Unsupported("a 7z header packed by a chain of coders");
  const Coder& c = f.coders[0];
  const std::uint64_t size = f.Size();
  if (size > kMaxSevenZipHeader) Unsupported("a 7z header too large");
  using namespace std::string_view_literals;
  if (c.id == "\x00"sv) {
    if (packed.size() < size) Damaged("a 7z header ends early");
    return std::string(packed.substr(0, static_cast<std::size_t>(size)));
  }
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (c.id == "\x03\x01\x01"sv) {
    filters[0].id = LZMA_FILTER_LZMA1;
  } else if (c.id == "\x21"sv) {
    filters[0].id = LZMA_FILTER_LZMA2;
  } else {
    Unsupported("a 7z header packed by a coder not read here");
  }
  if (lzma_properties_decode(&filters[0], nullptr,
                             reinterpret_cast<const std::uint8_t*>(c.properties.data()),
                             c.properties.size()) != LZMA_OK)
    Unsupported("a 7z header's coder properties are not read here");
  const std::unique_ptr<void, decltype(&std::free)> options(filters[0].options, &std::free);
  // A dictionary larger than what is decoded is never reached: the header's own size bounds
  // what the decoder allocates, whatever the properties claim.
  auto* lzma = static_cast<lzma_options_lzma*>(filters[0].options);
  lzma->dict_size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(lzma->dict_size, std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN)));
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) Unsupported("the LZMA decoder cannot start");
  const std::unique_ptr<lzma_stream, decltype(&lzma_end)> end(&stream, &lzma_end);
  stream.next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  stream.avail_in = packed.size();
  // The output grows as the decoding fills it, so that a size the header only states costs
  // nothing until the packed bytes really decode to it.
  std::string out;
  std::size_t have = 0;
  while (have < size) {
    if (have == out.size())
      out.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(size, std::max<std::size_t>(64 * 1024, out.size() * 2))));
    stream.next_out = reinterpret_cast<std::uint8_t*>(out.data()) + have;
    stream.avail_out = out.size() - have;
    const lzma_ret r = lzma_code(&stream, LZMA_FINISH);
    have = out.size() - stream.avail_out;
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) Damaged("a 7z header does not decode");
  }
  if (have != size) Damaged("a 7z header decodes short");
  return out;
}

// The header an encoded header packs: its one block, read from the file and decoded, its
// CRC-32 checked.
std::string DecodeHeader(Bytes& in, std::uint64_t file_length, const RangeReader& read) {
  const StreamsInfo s = ReadStreamsInfo(in);
  if (s.folders.size() != 1) Damaged("a 7z encoded header of no single block");
  const Folder& f = s.folders[0];
  if (f.packed.size() != 1) Unsupported("a 7z header packed by a chain of coders");
  const std::uint64_t packed_size = s.pack_sizes[0];
  const std::uint64_t room = file_length - kSignatureHeader;
  if (s.pack_pos > room || packed_size > room - s.pack_pos)
    Damaged("a 7z header lies outside the file");
  if (packed_size > kMaxSevenZipHeader) Unsupported("a 7z header too large");
  std::string packed;
  if (!read(kSignatureHeader + s.pack_pos, static_cast<std::size_t>(packed_size), packed))
    Damaged("a 7z header could not be read");
  if (!s.pack_digests.defined.empty() && s.pack_digests.defined[0] &&
      Crc32Of(packed) != s.pack_digests.crc[0])
    Damaged("a 7z header's CRC-32 does not hold");
  std::string header = DecodeFolder(f, packed);
  if (f.has_crc && Crc32Of(header) != f.crc) Damaged("a 7z header's CRC-32 does not hold");
  return header;
}

struct FilesInfo {
  std::uint64_t count = 0;
  std::vector<bool> empty_stream, empty_file, anti, has_attributes;
  std::vector<std::uint32_t> attributes;
  std::vector<std::string> names;
  bool named = false;
};

// Names: UTF-16LE, each ending with a zero, exactly count of them filling the property.
std::vector<std::string> ReadNames(std::string_view data, std::uint64_t count) {
  if (data.size() % 2 != 0 || count > data.size() / 2) Damaged("a 7z header's names are damaged");
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  std::string name;
  for (std::size_t at = 0; at < data.size(); at += 2) {
    const char32_t unit = static_cast<unsigned char>(data[at]) |
                          static_cast<char32_t>(static_cast<unsigned char>(data[at + 1])) << 8;
    if (unit == 0) {
      if (names.size() == count) Damaged("a 7z header's names are damaged");
      names.push_back(std::move(name));
      name.clear();
      continue;
    }
    char32_t c = unit;
    if (unit >= 0xD800 && unit < 0xDC00 && at + 3 < data.size()) {
      const char32_t low = static_cast<unsigned char>(data[at + 2]) |
                           static_cast<char32_t>(static_cast<unsigned char>(data[at + 3])) << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    AppendUtf8(name, c);
  }
  if (names.size() != count || !name.empty()) Damaged("a 7z header's names are damaged");
  return names;
}

FilesInfo ReadFilesInfo(Bytes& in) {
  FilesInfo files;
  files.count = in.Number();
  if (files.count > in.Left()) Damaged("a count in the 7z header runs past its end");
  if (files.count > kMaxSevenZipMembers) Unsupported("a 7z of too many members");
  std::uint64_t empty_streams = 0;
  while (true) {
    const std::uint64_t type = in.Number();
    if (type == kEnd) break;
    Bytes data(in.Take(in.Number()));
    switch (type) {
      case kEmptyStream:
        files.empty_stream = BitVector(data, files.count);
        empty_streams = static_cast<std::uint64_t>(
            std::count(files.empty_stream.begin(), files.empty_stream.end(), true));
        files.empty_file.assign(static_cast<std::size_t>(empty_streams), false);
        files.anti.assign(static_cast<std::size_t>(empty_streams), false);
        break;
      case kEmptyFile:
        files.empty_file = BitVector(data, empty_streams);
        break;
      case kAnti:
        files.anti = BitVector(data, empty_streams);
        break;
      case kName:
        if (data.Byte() != 0) Unsupported("a 7z header keeps its names elsewhere");
        files.names = ReadNames(data.Take(data.Left()), files.count);
        files.named = true;
        break;
      case kWinAttributes: {
        files.has_attributes = DefinedVector(data, files.count, 4);
        if (data.Byte() != 0) Unsupported("a 7z header keeps its attributes elsewhere");
        files.attributes.assign(files.has_attributes.size(), 0);
        for (std::size_t i = 0; i < files.has_attributes.size(); ++i)
          if (files.has_attributes[i]) files.attributes[i] = data.U32();
        break;
      }
      default:  // times, a start position, padding: nothing identify needs
        break;
    }
  }
  return files;
}

SevenZipListing ReadHeader(Bytes& in) {
  SevenZipListing listing;
  std::uint64_t type = in.Number();
  if (type == kArchiveProperties) {
    while (in.Number() != kEnd) in.SkipData();
    type = in.Number();
  }
  if (type == kAdditionalStreamsInfo) {
    (void)ReadStreamsInfo(in);
    type = in.Number();
  }
  StreamsInfo streams;
  if (type == kMainStreamsInfo) {
    streams = ReadStreamsInfo(in);
    type = in.Number();
  }
  FilesInfo files;
  if (type == kFilesInfo) {
    files = ReadFilesInfo(in);
    type = in.Number();
  }
  if (type != kEnd) Damaged("the 7z header does not end");
  if (files.count > 0 && !files.named) Unsupported("a 7z header without names");

  const std::uint64_t with_stream = files.count - files.empty_file.size();
  if (with_stream != streams.sizes.size())
    Damaged("the 7z header's members and contents do not match");
  listing.folders = streams.folders.size();
  listing.members.resize(static_cast<std::size_t>(files.count));
  std::size_t stream = 0, empty = 0, folder = 0;
  std::uint64_t in_folder = 0;  // contents of the current block already given
  for (std::size_t i = 0; i < listing.members.size(); ++i) {
    SevenZipMember& m = listing.members[i];
    m.name = std::move(files.names[i]);
    if (!files.has_attributes.empty() && files.has_attributes[i]) {
      m.has_attributes = true;
      m.attributes = files.attributes[i];
    }
    if (!files.empty_stream.empty() && files.empty_stream[i]) {
      m.empty_stream = true;
      m.empty_file = files.empty_file[empty];
      m.anti = files.anti[empty];
      ++empty;
      continue;
    }
    while (in_folder == streams.streams_in_folder[folder]) {
      ++folder;
      in_folder = 0;
    }
    m.folder = folder;
    ++in_folder;
    m.size = streams.sizes[stream];
    m.has_crc = streams.has_crc[stream];
    m.crc = streams.crc[stream];
    ++stream;
  }
  return listing;
}

}  // namespace

bool SevenZipMember::Directory() const {
  if (empty_stream && !empty_file) return true;
  if (!has_attributes) return false;
  if ((attributes & 0x10) != 0) return true;
  return (attributes & 0x8000) != 0 && ((attributes >> 16) & 0170000) == 0040000;
}

std::optional<SevenZipListing> ReadSevenZipHeader(std::uint64_t file_length,
                                                  const RangeReader& read, SevenZipError* error) {
  try {
    std::string start;
    if (file_length < kSignatureHeader || !read(0, kSignatureHeader, start) ||
        start.substr(0, kSignature.size()) != kSignature)
      Damaged("no 7z signature");
    if (Crc32Of(std::string_view(start).substr(12, 20)) != Le32(start, 8))
      Damaged("the 7z start header's CRC-32 does not hold");
    const std::uint64_t offset = Le64(start, 12), length = Le64(start, 20);
    const std::uint32_t crc = Le32(start, 28);
    const std::uint64_t room = file_length - kSignatureHeader;
    if (offset > room || length > room - offset) Damaged("the 7z header lies outside the file");
    if (length == 0) return SevenZipListing{};  // an empty archive
    if (length > kMaxSevenZipHeader) Unsupported("a 7z header too large");
    std::string header;
    if (!read(kSignatureHeader + offset, static_cast<std::size_t>(length), header))
      Damaged("the 7z header could not be read");
    if (Crc32Of(header) != crc) Damaged("the 7z header's CRC-32 does not hold");
    for (int level = 0;; ++level) {
      Bytes in(header);
      const std::uint64_t type = in.Number();
      if (type == kHeader) return ReadHeader(in);
      if (type != kEncodedHeader) Damaged("no 7z header");
      if (level == kMaxEncodings) Damaged("a 7z header encoded too deep");
      std::string decoded = DecodeHeader(in, file_length, read);
      header = std::move(decoded);
    }
  } catch (const Refusal& r) {
    if (error) *error = {r.unsupported, r.reason};
  } catch (const std::bad_alloc&) {
    if (error) *error = {true, "a 7z header too large for the memory there is"};
  }
  return std::nullopt;
}

std::optional<SevenZipListing> ReadSevenZipHeader(const InputFile& file, SevenZipError* error) {
  return ReadSevenZipHeader(file.Length(), RangesOf(file), error);
}

std::optional<SevenZipListing> ParseSevenZipHeader(std::string_view bytes, SevenZipError* error) {
  return ReadSevenZipHeader(bytes.size(), RangesOf(bytes), error);
}

}  // namespace morvelin
