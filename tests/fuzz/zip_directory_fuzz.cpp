// The zip central directory reader against libarchive's own reading of the same bytes. For
// any input: the reader either refuses it or gives members whose local headers lie inside the
// file before the directory, each with a span that ends inside the file; and when libarchive
// reads the zip by its central directory to the end without an error, every regular member
// it lists under a printable ASCII name is one the reader gives too, with the same length
// (libarchive may convert other names, and may pass over members it takes for resource forks
// or whose offsets repeat, so the comparison runs one way: nothing libarchive would find is
// missed). libarchive takes each member's name and lengths from its local header, the reader
// from the directory (the extraction checks the content against the directory), so the
// comparison is made where the two agree: every member's local header holds its directory
// name and its directory length (or the marks that say a data descriptor or a zip64 field
// holds it).
//
// Input: the bytes of a file, taken as a zip.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "core/ZipDirectory.h"
#include "platform/ArchiveReader.h"

namespace {

bool PrintableAscii(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::uint32_t U32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Whether the member's local header tells of it what the directory does.
bool LocalAgrees(std::string_view bytes, const morvelin::ZipMember& m) {
  if (m.local_offset + 30 > bytes.size()) return false;
  const std::uint32_t local = U32(bytes, m.local_offset + 22);
  const std::size_t name_length = static_cast<unsigned char>(bytes[m.local_offset + 26]) |
                                  static_cast<unsigned char>(bytes[m.local_offset + 27]) << 8;
  if (m.local_offset + 30 + name_length > bytes.size()) return false;
  if (bytes.substr(m.local_offset + 30, name_length) != m.name) return false;
  if (m.size >= 0xFFFFFFFF) return local == 0xFFFFFFFF;
  return local == static_cast<std::uint32_t>(m.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto members = morvelin::ParseZipDirectory(bytes, &error);
  FUZZ_CHECK(members || !error.empty());

  std::multimap<std::string, std::uint64_t> ours;
  bool consistent = true;
  if (members) {
    const morvelin::RangeReader read = [bytes](std::uint64_t offset, std::size_t count,
                                               std::string& out) {
      if (offset > bytes.size() || count > bytes.size() - offset) return false;
      out.assign(bytes.substr(static_cast<std::size_t>(offset), count));
      return true;
    };
    for (const morvelin::ZipMember& m : *members) {
      FUZZ_CHECK(m.local_offset < bytes.size());
      if (const auto span = morvelin::ZipMemberSpan(m, bytes.size(), read))
        FUZZ_CHECK(*span <= bytes.size() - m.local_offset);
      if (m.RegularFile()) ours.emplace(m.name, m.size);
      consistent = consistent && LocalAgrees(bytes, m);
    }
  }

  std::string why;
  const auto reader = morvelin::ArchiveReader::OpenMemory(bytes, morvelin::ArchiveKind::kZip, &why);
  if (!reader) return 0;
  std::multimap<std::string, std::uint64_t> theirs;
  morvelin::ArchiveEntry entry;
  while (true) {
    const morvelin::ArchiveReader::Next next = reader->NextEntry(entry, &why);
    if (next == morvelin::ArchiveReader::Next::kError) return 0;
    if (next == morvelin::ArchiveReader::Next::kEnd) break;
    if (entry.regular && entry.size_known && PrintableAscii(entry.name))
      theirs.emplace(entry.name, entry.size);
  }
  if (!members || !consistent) return 0;
  for (const auto& [name, length] : theirs) {
    bool found = false;
    const auto [from, to] = ours.equal_range(name);
    for (auto it = from; it != to; ++it) found = found || it->second == length;
    if (!found) {
      std::fprintf(stderr, "libarchive lists %s of %llu bytes; the reader gives:\n", name.c_str(),
                   static_cast<unsigned long long>(length));
      for (const auto& [n, l] : ours)
        std::fprintf(stderr, "  %s %llu\n", n.c_str(), static_cast<unsigned long long>(l));
    }
    FUZZ_CHECK(found);
  }
  return 0;
}
