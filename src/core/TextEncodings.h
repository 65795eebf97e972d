#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvelin {

// The text encodings a database may be forced to be read in (--encoding). Windows-1251 is the
// program's own; the DOS (cp866) and Unix (KOI8-R) Cyrillic code pages are what older
// neighbours wrote; UTF-8 is what the DAT tools write.
enum class TextEncoding { kCp1251, kUtf8, kCp866, kKoi8r };

// "cp1251" (or "windows-1251"), "utf-8" ("utf8"), "cp866" ("ibm866"), "koi8-r" ("koi8r"),
// letters in any case; nullopt for any other name.
std::optional<TextEncoding> EncodingByName(std::string_view name);
// The first of the names above.
std::string_view EncodingName(TextEncoding encoding);

// The character of one byte in a single-byte encoding (kCp1251, kCp866, kKoi8r): each of the
// 256 bytes has one. Requires: encoding is not kUtf8.
char32_t SingleByteChar(TextEncoding encoding, unsigned char byte);
// The text decoded byte by byte into UTF-8; kUtf8 gives the text unchanged.
std::string SingleByteToUtf8(std::string_view text, TextEncoding encoding);

// Every byte of text belongs to a well-formed UTF-8 character (Utf8CharAt).
bool IsUtf8(std::string_view text);

}  // namespace morvelin
