/*
 * Turns native text into file bytes and back, finds values in "key=value" lines, and converts line
 * breaks. The functions share no state and each returns a new string. Decoding chooses the
 * encoding by the leading mark alone, so EncodeTextFile and DecodeTextFile must agree on it.
 */
#include "core/SettingsText.h"

#include "core/Cp1251.h"
#include "core/Utf8.h"

#include <cstddef>

namespace morvelin {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string_view UpToNul(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

// UTF-8 as the window's text controls take it: each byte that starts no well-formed character
// becomes one U+FFFD, and decoding goes on at the next byte.
std::string ValidUtf8(std::string_view bytes) {
  std::string text;
  // Only a first guess: a bad byte grows to three, so the text can end up longer than bytes.
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Utf8Char c = Utf8CharAt(bytes, pos);
    if (c.length == 0) {
      text.append(kReplacement);
      ++pos;
    } else {
      text.append(bytes.substr(pos, c.length));
      pos += c.length;
    }
  }
  return text;
}

// Each side keeps its own index, and both must run out together: "ab" does not equal "abc".
bool EqualsFolded(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldLetter(NextChar(a, i)) != FoldLetter(NextChar(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace

std::string EncodeTextFile(std::string_view native) {
  if (Cp1251CanHold(native)) {
    std::string cp1251 = NativeToCp1251(native);
    if (!cp1251.starts_with(kUtf8Mark)) return cp1251;
  }
  std::string bytes(kUtf8Mark);
  bytes.append(native);
  return bytes;
}

std::string DecodeTextFile(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Mark)) return ValidUtf8(UpToNul(bytes.substr(kUtf8Mark.size())));
  return Cp1251ToNative(UpToNul(bytes));
}

std::string LookupSetting(const std::vector<std::string>& lines, std::string_view key) {
  for (const std::string& line : lines) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (EqualsFolded(std::string_view(line).substr(0, equals), key)) return line.substr(equals + 1);
  }
  // A missing key and a key with nothing after its "=" look the same to the caller.
  return std::string();
}

std::string CrLfBreaks(std::string_view text) {
  std::string copy;
  copy.reserve(text.size());
  for (const char c : text) {
    // Expects bare "\n" breaks: a CR LF already in the text would become CR CR LF.
    if (c == '\n') copy += '\r';
    copy += c;
  }
  return copy;
}

std::string LfBreaks(std::string_view text) {
  std::string copy;
  copy.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      copy += '\n';
      // Skips the LF of a pair, so CR LF gives one break while CR CR LF gives two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      copy += text[i];
    }
  }
  return copy;
}

}  // namespace morvelin
