// The 7z header reader against libarchive's own reading of the same bytes. For any input: the
// reader either refuses it, saying why, or gives members that hold together (a member with
// content lies in one of the blocks and an empty stream in none, with no CRC-32 and no
// length); and when libarchive lists the archive to its end without an error, the reader
// gives the same members in the same order: each name libarchive gives under printable ASCII
// is the reader's (a folder's with a "/" after it), each regular member's length is the
// reader's, and a content libarchive decompresses whole that is not what the reader's stored
// CRC-32 says is one libarchive finds unlike its own stored CRC-32 too (an empty one aside,
// whose CRC-32 libarchive does not check). So no member
// libarchive would find is given another name, length or CRC-32 by the reader, which is what
// identify trusts to leave a member undecompressed.
//
// Input: the bytes of a file, taken as a 7z; each is also tried with its signature header's
// two CRC-32s made right, so that a change to the header reaches what the header says rather
// than stopping at its CRC. The seeds in corpus/sevenzip_header are archives 7zz wrote
// (make_sevenzip_seeds.sh).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "core/CRC32.h"
#include "core/SevenZipHeader.h"
#include "platform/ArchiveReader.h"

namespace {

// More than this of one member is not decompressed here: its CRC-32 is then not compared.
constexpr std::uint64_t kMostRead = std::uint64_t{1} << 20;

bool PrintableAscii(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::uint32_t Crc32Of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  morvelin::UpdateCrc32(bytes.data(), bytes.size(), crc);
  return crc ^ 0xFFFFFFFFu;
}

void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint64_t Le64(std::string_view b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The bytes with the next header's CRC-32 (where the header lies inside them) and the start
// header's made right.
std::string Repaired(std::string_view bytes) {
  std::string out(bytes);
  if (out.size() < 32) return out;
  const std::uint64_t offset = Le64(out, 12), length = Le64(out, 20), room = out.size() - 32;
  if (offset <= room && length <= room - offset)
    Put32(out, 28, Crc32Of(std::string_view(out).substr(32 + offset, length)));
  Put32(out, 8, Crc32Of(std::string_view(out).substr(12, 20)));
  return out;
}

struct TheirEntry {
  std::string name;
  bool regular = false;
  bool size_known = false;
  std::uint64_t size = 0;
  bool read_whole = false;  // the content was decompressed to its end, within kMostRead
  std::uint32_t crc = 0;
  bool belied = false;  // libarchive found it unlike its stored CRC-32
};

void Check(std::string_view bytes) {
  morvelin::SevenZipError error;
  const auto listing = morvelin::ParseSevenZipHeader(bytes, &error);
  FUZZ_CHECK(listing || !error.reason.empty());
  if (listing) {
    FUZZ_CHECK(listing->members.size() <= morvelin::kMaxSevenZipMembers);
    for (const morvelin::SevenZipMember& m : listing->members) {
      if (m.empty_stream) {
        FUZZ_CHECK(m.folder == morvelin::SevenZipMember::kNoFolder);
        FUZZ_CHECK(!m.has_crc && m.size == 0);
      } else {
        FUZZ_CHECK(m.folder < listing->folders);
        FUZZ_CHECK(!m.empty_file && !m.anti);
      }
    }
  }

  // libarchive is asked only where the reader accepts: elsewhere there is nothing to compare,
  // and libarchive's own allocations for a hostile header are not what this target tests.
  if (!listing) return;
  std::string why;
  const auto reader =
      morvelin::ArchiveReader::OpenMemory(bytes, morvelin::ArchiveKind::kSevenZip, &why);
  if (!reader) return;
  std::vector<TheirEntry> theirs;
  std::string content;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    morvelin::ArchiveEntry entry;
    const morvelin::ArchiveReader::Next next = reader->NextEntry(entry, &why);
    if (next == morvelin::ArchiveReader::Next::kError) return;
    if (next == morvelin::ArchiveReader::Next::kEnd) break;
    TheirEntry t;
    t.name = entry.name;
    t.regular = entry.regular;
    t.size_known = entry.size_known;
    t.size = entry.size;
    if (entry.regular && !entry.encrypted && entry.size <= kMostRead) {
      content.clear();
      while (content.size() <= entry.size) {
        const std::optional<std::size_t> n = reader->Read(buffer.data(), buffer.size(), &why);
        if (!n) break;
        if (*n == 0) {
          t.read_whole = true;
          break;
        }
        content.append(buffer.data(), *n);
      }
      t.read_whole = t.read_whole && content.size() == entry.size;
      t.crc = Crc32Of(content);
      t.belied = reader->ContentBeliesStoredCrc();
    }
    theirs.push_back(std::move(t));
  }

  const std::vector<morvelin::SevenZipMember>& ours = listing->members;
  if (theirs.size() != ours.size())
    std::fprintf(stderr, "libarchive lists %zu members, the reader %zu\n", theirs.size(),
                 ours.size());
  FUZZ_CHECK(theirs.size() == ours.size());
  for (std::size_t k = 0; k < theirs.size(); ++k) {
    const TheirEntry& t = theirs[k];
    const morvelin::SevenZipMember& m = ours[k];
    if (PrintableAscii(t.name) && t.name != m.name && t.name != m.name + "/") {
      std::fprintf(stderr, "member %zu: libarchive names it %s, the reader %s\n", k, t.name.c_str(),
                   m.name.c_str());
      FUZZ_CHECK(false);
    }
    if (t.regular && t.size_known) {
      if (t.size != m.size)
        std::fprintf(stderr, "member %zu (%s): libarchive %llu bytes, the reader %llu\n", k,
                     t.name.c_str(), static_cast<unsigned long long>(t.size),
                     static_cast<unsigned long long>(m.size));
      FUZZ_CHECK(t.size == m.size);
    }
    // libarchive checks no CRC-32 of an empty content (nor does identify trust one: see
    // ArchiveMembers).
    if (t.read_whole && t.size > 0 && m.has_crc && t.crc != m.crc) {
      if (!t.belied)
        std::fprintf(stderr, "member %zu (%s): content %08x, the reader stores %08x\n", k,
                     t.name.c_str(), t.crc, m.crc);
      FUZZ_CHECK(t.belied);
    }
  }
}

}  // namespace

// An allocation libarchive cannot have (a size a hostile header states) fails as it would
// without the sanitizer, which libarchive answers as lack of memory, instead of ending the run.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// libarchive's LZMA decoder allocates the dictionary a block's properties state, up to 4 GiB,
// of which it touches only what the content reaches: such an allocation is no fault of the
// reader's, so the limit on one allocation is raised above it (the resident memory limit
// stays as it was given).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char limit[] = "-malloc_limit_mb=5120";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, limit);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  const std::string repaired = Repaired(bytes);
  if (repaired != bytes) Check(repaired);
  return 0;
}
