#include "support/RarWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "support/ReferenceCrc.h"
#include "support/TempDir.h"

namespace morvelin::test {

namespace {

void Put8(std::string& s, std::uint32_t v) { s += static_cast<char>(v & 0xFF); }
void Put16(std::string& s, std::uint32_t v) {
  Put8(s, v);
  Put8(s, v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// Windows' attributes, which both layouts take from a Windows host.
constexpr std::uint32_t kArchiveAttribute = 0x20;
constexpr std::uint32_t kFolderAttribute = 0x10;

std::uint32_t CrcOf(const RarMember& m) {
  return m.stated_crc ? *m.stated_crc : ReferenceCrc32(m.content);
}

// The fixed salt and IV of a member marked encrypted: any bytes do.
const std::string kSixteen = "0123456789abcdef";

// What a member's data area holds: its content, or for one marked encrypted a stand-in for
// the ciphertext, as long as AES would make it.
std::string DataOf(const RarMember& m) {
  if (m.folder) return {};
  if (!m.encrypted) return m.content;
  std::string data = m.content;
  data.resize((data.size() + 15) / 16 * 16, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ (0x5A + i));
  return data;
}

// RAR 1.5 to 4.x: blocks of HEAD_CRC (the low 16 bits of the CRC-32 of the rest of the
// header), HEAD_TYPE, HEAD_FLAGS, HEAD_SIZE, then the type's fields.
namespace v4 {

std::string Block(std::uint8_t type, std::uint16_t flags, const std::string& fields) {
  std::string rest;
  Put8(rest, type);
  Put16(rest, flags);
  Put16(rest, static_cast<std::uint32_t>(2 + 1 + 2 + 2 + fields.size()));
  rest += fields;
  std::string block;
  Put16(block, ReferenceCrc32(rest) & 0xFFFF);
  return block + rest;
}

// MS-DOS date and time, in local time as RAR writes and readers read it.
std::uint32_t DosTime(std::int64_t unix_time) {
  const std::time_t t = static_cast<std::time_t>(unix_time);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return static_cast<std::uint32_t>((tm.tm_year - 80) << 25 | (tm.tm_mon + 1) << 21 |
                                    tm.tm_mday << 16 | tm.tm_hour << 11 | tm.tm_min << 5 |
                                    tm.tm_sec / 2);
}

constexpr std::uint16_t kLongBlock = 0x8000;  // PACK_SIZE follows the header
constexpr std::uint16_t kPassword = 0x0004;
constexpr std::uint16_t kFolderWindow = 0x00E0;  // the dictionary bits all set: a folder
constexpr std::uint16_t kUnicodeName = 0x0200;
constexpr std::uint16_t kSalt = 0x0400;
constexpr std::uint8_t kHostWin32 = 2;
constexpr std::uint8_t kStore = 0x30;

// The UTF-16 code units of a UTF-8 name (which the tests keep well formed).
std::u16string Utf16Of(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    std::uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
      c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 | c >> 10);
      out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// A name beyond ASCII as RAR writes it: a name of single bytes for old readers ('?' for each
// letter they lack), a zero byte, then the UTF-16 name packed. The packing's most general
// form serves: a high byte (unused here), then per four units a flag byte whose 2-bit fields
// all say "the next two bytes are the unit, low byte first".
std::string UnicodeName(const std::string& utf8) {
  const std::u16string units = Utf16Of(utf8);
  std::string out;
  for (const char16_t u : units) out += u < 0x80 ? static_cast<char>(u) : '?';
  out += '\0';
  out += '\0';  // the high byte
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (i % 4 == 0) out += '\xAA';
    Put16(out, units[i]);
  }
  return out;
}

std::string Member(const RarMember& m) {
  std::string name = m.name;
  std::replace(name.begin(), name.end(), '/', '\\');
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::uint16_t flags = kLongBlock;
  if (!ascii) {
    flags |= kUnicodeName;
    name = UnicodeName(name);
  }
  if (m.folder) flags |= kFolderWindow;
  if (m.encrypted) flags |= kPassword | kSalt;
  const std::string data = DataOf(m);
  const std::size_t size = m.folder ? 0 : m.content.size();
  if (data.size() > 0xFFFFFFFFu) throw std::runtime_error("RarArchive: RAR4 member too long");
  if (m.service) throw std::runtime_error("RarArchive: no RAR4 service headers");
  std::string f;
  Put32(f, static_cast<std::uint32_t>(data.size()));  // PACK_SIZE
  Put32(f, static_cast<std::uint32_t>(size));         // UNP_SIZE
  Put8(f, kHostWin32);
  Put32(f, m.folder ? 0 : CrcOf(m));
  Put32(f, DosTime(m.mtime));
  Put8(f, m.encrypted ? 29 : 20);  // the version needed: 2.0, or 2.9 for its encryption
  Put8(f, kStore);
  Put16(f, static_cast<std::uint32_t>(name.size()));
  Put32(f, m.folder ? kFolderAttribute : kArchiveAttribute);
  f += name;
  if (m.encrypted) f += kSixteen.substr(0, 8);
  return Block(0x74, flags, f) + data;
}

std::string Archive(const std::vector<RarMember>& members) {
  std::string out("Rar!\x1A\x07\x00", 7);
  out += Block(0x73, 0, std::string(6, '\0'));  // RESERVED1, RESERVED2
  for (const RarMember& m : members) out += Member(m);
  out += Block(0x7B, 0x4000, "");
  return out;
}

}  // namespace v4

// RAR 5.0: headers of CRC-32 (of all that follows it in the header), header size, type,
// flags, then the type's fields, in variable-length integers (7 bits a byte, low first).
namespace v5 {

void PutVint(std::string& s, std::uint64_t v) {
  do {
    const std::uint8_t low = v & 0x7F;
    v >>= 7;
    s += static_cast<char>(v != 0 ? low | 0x80 : low);
  } while (v != 0);
}

constexpr std::uint64_t kHasExtra = 0x0001;
constexpr std::uint64_t kHasData = 0x0002;

// fields: what follows the header flags, extra area size and data size; extra: the extra
// area.
std::string Header(std::uint64_t type, std::uint64_t flags, std::uint64_t data_size,
                   const std::string& fields, const std::string& extra) {
  std::string body;
  PutVint(body, type);
  if (!extra.empty()) flags |= kHasExtra;
  PutVint(body, flags);
  if (!extra.empty()) PutVint(body, extra.size());
  if (flags & kHasData) PutVint(body, data_size);
  body += fields;
  body += extra;
  std::string sized;
  PutVint(sized, body.size());
  sized += body;
  std::string header;
  Put32(header, ReferenceCrc32(sized));
  return header + sized;
}

constexpr std::uint64_t kFolder = 0x0001;
constexpr std::uint64_t kHasTime = 0x0002;
constexpr std::uint64_t kHasCrc = 0x0004;
constexpr std::uint64_t kHostWindows = 0;
constexpr std::uint64_t kEncryptionRecord = 0x01;

std::string Member(const RarMember& m) {
  const std::string data = DataOf(m);
  std::string f;
  PutVint(f, (m.folder ? kFolder : kHasCrc) | kHasTime);
  PutVint(f, m.folder ? 0 : m.content.size());  // unpacked size
  PutVint(f, m.folder ? kFolderAttribute : kArchiveAttribute);
  Put32(f, static_cast<std::uint32_t>(m.mtime));
  if (!m.folder) Put32(f, CrcOf(m));
  PutVint(f, 0);  // compression: version 0, not solid, method 0 (store), smallest dictionary
  PutVint(f, kHostWindows);
  PutVint(f, m.name.size());
  f += m.name;
  std::string extra;
  if (m.encrypted) {
    std::string record;
    PutVint(record, kEncryptionRecord);
    PutVint(record, 0);  // AES-256
    PutVint(record, 0);  // no password check value
    Put8(record, 15);    // log2 of the key derivation's rounds
    record += kSixteen;  // salt
    record += kSixteen;  // IV
    PutVint(extra, record.size());
    extra += record;
  }
  return Header(m.service ? 3 : 2, kHasData, data.size(), f, extra) + data;
}

std::string Archive(const std::vector<RarMember>& members) {
  std::string out("Rar!\x1A\x07\x01\x00", 8);
  std::string archive_flags;
  PutVint(archive_flags, 0);
  out += Header(1, 0, 0, archive_flags, "");
  for (const RarMember& m : members) out += Member(m);
  std::string end_flags;
  PutVint(end_flags, 0);  // the last volume
  out += Header(5, 0, 0, end_flags, "");
  return out;
}

}  // namespace v5

}  // namespace

std::string RarArchive(RarVersion version, const std::vector<RarMember>& members) {
  return version == RarVersion::kRar4 ? v4::Archive(members) : v5::Archive(members);
}

std::vector<RarMember> RarMembersOf(const std::string& root) {
  std::vector<RarMember> members;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    RarMember m;
    m.name = std::filesystem::relative(e.path(), root).generic_string();
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0)
      throw std::runtime_error("RarMembersOf: cannot stat " + e.path().string());
    m.mtime = st.st_mtim.tv_sec;
    m.folder = e.is_directory();
    if (!m.folder) m.content = ReadFileBytes(e.path());
    members.push_back(std::move(m));
  }
  std::sort(members.begin(), members.end(),
            [](const RarMember& a, const RarMember& b) { return a.name < b.name; });
  return members;
}

}  // namespace morvelin::test
