#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvelin {

// A JSON string literal, quotes included. "\"", "\\" and control characters are escaped;
// bytes that are not valid UTF-8 become "\udcXX" (the byte in a lone low surrogate, as
// Python's surrogateescape reads it back), so every path survives and the line stays JSON.
std::string JsonString(std::string_view text);
// The same literal appended to out, whose room is used again.
void AppendJsonString(std::string& out, std::string_view text);

// One value of a flat JSON object: a string, a number (kept as its text), true, false or
// null (kept as their words), or an array of strings.
struct JsonValue {
  enum class Kind { kString, kNumber, kWord, kStrings } kind = Kind::kString;
  std::string text;                // kString: the decoded bytes; kNumber, kWord: as written
  std::vector<std::string> items;  // kStrings: the decoded bytes of each
};
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// Reads one line holding a flat JSON object (values as JsonValue; no nested objects), with
// blanks allowed around the tokens. nullopt for anything else, a cut line among them.
// "\udcXX" escapes with XX from 80 to ff give back the byte XX, so that JsonString's text
// reads back to the very bytes it was made from; other escapes give UTF-8.
[[nodiscard]] std::optional<JsonObject> ParseJsonObject(std::string_view line);

// The field's string, or nullopt when it is missing or not a string.
[[nodiscard]] std::optional<std::string> JsonText(const JsonObject& object, std::string_view key);
// The field's whole number, or nullopt when it is missing, not a number or out of range.
[[nodiscard]] std::optional<std::int64_t> JsonInt(const JsonObject& object, std::string_view key);
[[nodiscard]] std::optional<std::uint64_t> JsonUint(const JsonObject& object, std::string_view key);

}  // namespace morvelin
