// The RAR5 encryption look against libarchive's reading of the same bytes. For any input:
// reading it as a rar through the archive reader lists members to the end or to an error,
// each member's look done on the way; and the look, asked at every offset of the first bytes
// for every name libarchive lists (and one it does not), reads only inside the bytes and
// only a bounded number of times, whatever lengths the blocks claim.
//
// Input: the bytes of a file, taken as a rar.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "platform/ArchiveReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names = {"a.pdf"};
  std::string error;
  if (auto reader =
          morvelin::ArchiveReader::OpenMemory(bytes, morvelin::ArchiveKind::kRar, &error)) {
    morvelin::ArchiveEntry entry;
    for (int k = 0;
         k < 64 && reader->NextEntry(entry, &error) == morvelin::ArchiveReader::Next::kEntry; ++k)
      names.push_back(entry.name);
  }
  for (const std::string& name : names) {
    for (std::uint64_t offset = 0; offset < 48 && offset <= bytes.size(); ++offset) {
      int reads = 0;
      const morvelin::RangeReader read = [&](std::uint64_t at, std::size_t count,
                                             std::string& out) {
        ++reads;
        if (at > bytes.size() || count > bytes.size() - at) return false;
        out.assign(bytes, static_cast<std::size_t>(at), count);
        return true;
      };
      (void)morvelin::Rar5MemberEncrypted(read, offset, name);
      // The signature, then per block at most three tries at its start and one header.
      FUZZ_CHECK(reads <= 1 + 8 * 4);
    }
  }
  return 0;
}
