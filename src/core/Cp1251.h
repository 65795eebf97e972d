#pragma once

#include <string>
#include <string_view>

namespace morvelin {

// The Windows-1251 code page against native text (UTF-8 on Linux), for the few places where
// database or settings text meets paths and the screen.
//
// Decoding maps all 256 bytes: 0x00-0x7F to ASCII, 0x80-0xFF per Windows-1251; the one byte
// the code page leaves undefined, 0x98, becomes U+0098 (as Windows' own decoder does), so
// every byte string decodes and encodes back unchanged.
std::string Cp1251ToNative(std::string_view cp1251);

// Encoding: each UTF-8 character that Windows-1251 holds becomes its byte (U+0098 gives
// 0x98); a character it cannot hold becomes "?", as other programs reading these files
// expect. Bytes that are not valid UTF-8 are taken as already 8-bit and copied unchanged.
std::string NativeToCp1251(std::string_view native);

// Whether NativeToCp1251 keeps every character of native, so that Cp1251ToNative gives it back
// unchanged: false when a "?" would be put in, and false for bytes that are not valid UTF-8
// (copied as 8-bit text, they would read back as other characters).
bool Cp1251CanHold(std::string_view native);

// Case folding of one cp1251 byte: ASCII A-Z and Cyrillic А-Я (with Ё, Ђ..Џ and the other
// paired letters) to their lower-case partners; every other byte unchanged.
unsigned char FoldCp1251(unsigned char byte);

}  // namespace morvelin
