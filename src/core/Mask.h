#pragma once

#include <string_view>

namespace morvelin {

// File-name masks: "*" matches any run of characters (also none), "?" exactly one character,
// letters compare without regard to case (Latin and Cyrillic, in UTF-8). "*.*" matches every
// name, with or without a dot. An empty mask matches nothing. Bytes that are not valid UTF-8
// count as one character each and compare exactly.
[[nodiscard]] bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace morvelin
