#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvelin {

// The text of the small files the window keeps: the settings files and the user's mask and
// list files, on native (UTF-8) text.
//
// On disk they are Windows-1251 text. A text that holds a character Windows-1251 cannot hold
// (a folder named in Greek or Chinese, say) would turn it into "?" and lose the value; such a
// file is written as UTF-8 behind the byte-order mark EF BB BF instead, and a file that starts
// with that mark is read as UTF-8. So is a text whose Windows-1251 form would itself begin with
// those three bytes (the letters "п»ї"), which would otherwise read back as other text. Every
// other file is exactly the Windows-1251 form.

// File bytes for native text: Windows-1251, or the mark and UTF-8 when Windows-1251 cannot
// give the text back unchanged. Bytes of native that are not valid UTF-8 are written as they
// are behind the mark (and read back as U+FFFD each).
[[nodiscard]] std::string EncodeTextFile(std::string_view native);

// The native text of file bytes: the text ends at the first NUL byte; behind the mark the
// bytes are UTF-8, every byte that does not start a well-formed character (overlong forms,
// surrogates, truncated or stray bytes) becoming one U+FFFD; without it they are Windows-1251.
// The result is always valid UTF-8 without NUL. Line breaks are left as they are.
[[nodiscard]] std::string DecodeTextFile(std::string_view bytes);

// The value of key in the general settings file's lines: the first line whose text before its
// first "=" equals the key, letter case aside (Latin and Cyrillic letters, the letters of
// Windows-1251); everything after that "=", untrimmed, other "=" included. Lines without "="
// never match; no match gives "". Bytes that are not valid UTF-8 compare exactly.
[[nodiscard]] std::string LookupSetting(const std::vector<std::string>& lines,
                                        std::string_view key);

// A text copy on disk has CR LF line breaks; in the window's multi-line edits a line break is
// "\n". CrLfBreaks turns each "\n" into CR LF (a lone CR stays as it is); LfBreaks turns each
// CR LF, lone CR and lone LF into "\n".
[[nodiscard]] std::string CrLfBreaks(std::string_view text);
[[nodiscard]] std::string LfBreaks(std::string_view text);

}  // namespace morvelin
