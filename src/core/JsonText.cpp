#include "core/JsonText.h"

#include <charconv>

#include "core/Utf8.h"

namespace morvelin {

namespace {

// A cursor over one line; every Read… leaves pos after what it read, or gives false.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n'))
      ++pos_;
  }
  bool AtEnd() const { return pos_ == text_.size(); }
  bool Take(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // '\0' stands for the end of the line; ReadValue then tries a number, which reads nothing and
  // fails.
  char Peek() {
    SkipBlanks();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  // Appends to out without clearing it, so callers pass an empty string. On failure out may hold a
  // part of the text.
  bool ReadString(std::string& out) {
    if (!Take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
      } else if (!ReadEscape(out)) {
        return false;
      }
    }
    return false;
  }

  // Takes a run of number characters without checking their grammar: "1-2" passes here and is
  // refused only when NumberField converts it.
  bool ReadNumber(std::string& out) {
    SkipBlanks();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() &&
           ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.' ||
            text_[pos_] == 'e' || text_[pos_] == 'E' || text_[pos_] == '+' || text_[pos_] == '-'))
      ++pos_;
    out.assign(text_.substr(start, pos_ - start));
    return pos_ > start && out != "-";
  }

  bool ReadWord(std::string& out) {
    SkipBlanks();
    for (std::string_view word : {"true", "false", "null"}) {
      // Only the prefix is compared, so "truex" reads as "true"; the "x" left over then fails the
      // caller's search for "," or "}".
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        out.assign(word);
        return true;
      }
    }
    return false;
  }

 private:
  bool ReadHex4(unsigned& value) {
    // pos_ never passes the size, so the subtraction cannot wrap.
    if (text_.size() - pos_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      value <<= 4;
      if (h >= '0' && h <= '9') {
        value |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        value |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        value |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool ReadUnicodeEscape(std::string& out) {
    unsigned unit = 0;
    if (!ReadHex4(unit)) return false;
    // A lone low surrogate stands for a byte that was not UTF-8 (JsonString's form).
    if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out += static_cast<char>(unit & 0xFF);
      return true;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      if (text_.substr(pos_, 2) != "\\u") return false;
      pos_ += 2;
      // ReadHex4 must run first, as it fills low. A high surrogate without its low half has no
      // character to give and fails the line.
      if (!ReadHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      return true;
    }
    // What is left of the low surrogates, such as 0xDC41, stands for no byte that JsonString
    // escapes this way.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    AppendUtf8(out, unit);
    return true;
  }

  bool ReadEscape(std::string& out) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        return ReadUnicodeEscape(out);
      default:
        return false;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Expects a fresh value, since strings and items are appended to it. A "{" falls through to the
// number branch and fails there, which is how nested objects are refused.
bool ReadValue(Reader& reader, JsonValue& value) {
  const char c = reader.Peek();
  if (c == '"') {
    value.kind = JsonValue::Kind::kString;
    return reader.ReadString(value.text);
  }
  if (c == '[') {
    value.kind = JsonValue::Kind::kStrings;
    reader.Take('[');
    if (reader.Take(']')) return true;
    do {
      // A string must follow every comma, so ["a",] fails.
      if (!reader.ReadString(value.items.emplace_back())) return false;
    } while (reader.Take(','));
    return reader.Take(']');
  }
  if (c == 't' || c == 'f' || c == 'n') {
    value.kind = JsonValue::Kind::kWord;
    return reader.ReadWord(value.text);
  }
  value.kind = JsonValue::Kind::kNumber;
  return reader.ReadNumber(value.text);
}

template <typename Number>
std::optional<Number> NumberField(const JsonObject& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->second.kind != JsonValue::Kind::kNumber) return std::nullopt;
  const std::string& text = it->second.text;
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used: "12.5" stops at the "." and "1e3" at the "e", so both give
  // nullopt instead of 12 and 1. For an unsigned Number "-1" fails as well.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The loop has no step of its own; every path through the body must move pos forward.
  for (std::size_t pos = 0; pos < text.size();) {
    // Most of a path is printable ASCII that stands as it is: such a stretch goes in one
    // append, not a byte at a time.
    std::size_t plain = pos;
    while (plain < text.size()) {
      const unsigned char b = static_cast<unsigned char>(text[plain]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++plain;
    }
    if (plain > pos) {
      out.append(text.substr(pos, plain - pos));
      pos = plain;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    const std::size_t length = Utf8CharAt(text, pos).length;
    if (length == 0) {
      out += "\\udc";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++pos;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(pos, length));
      pos += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++pos;
  }
  out += '"';
}

std::string JsonString(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes may still make it grow.
  out.reserve(text.size() + 2);
  AppendJsonString(out, text);
  return out;
}

std::optional<JsonObject> ParseJsonObject(std::string_view line) {
  Reader reader(line);
  if (!reader.Take('{')) return std::nullopt;
  JsonObject object;
  if (!reader.Take('}')) {
    do {
      std::string key;
      JsonValue value;
      if (!reader.ReadString(key) || !reader.Take(':') || !ReadValue(reader, value))
        return std::nullopt;
      // A key given twice keeps its last value.
      object[std::move(key)] = std::move(value);
    } while (reader.Take(','));
    if (!reader.Take('}')) return std::nullopt;
  }
  reader.SkipBlanks();
  // Anything but blanks after the closing "}" refuses the line, so two objects run together are
  // not read as one.
  if (!reader.AtEnd()) return std::nullopt;
  return object;
}

std::optional<std::string> JsonText(const JsonObject& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->second.kind != JsonValue::Kind::kString) return std::nullopt;
  return it->second.text;
}

std::optional<std::int64_t> JsonInt(const JsonObject& object, std::string_view key) {
  return NumberField<std::int64_t>(object, key);
}

std::optional<std::uint64_t> JsonUint(const JsonObject& object, std::string_view key) {
  return NumberField<std::uint64_t>(object, key);
}

}  // namespace morvelin
