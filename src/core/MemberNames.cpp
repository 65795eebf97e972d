/*
 * Builds and takes apart the names under which archive members are shown, and derives file names
 * from member and archive names. MemberDisplayName and SplitMemberDisplayName are inverses and
 * must change together; the other two work on plain, unescaped names.
 */
#include "core/MemberNames.h"

namespace morvelin {

std::string MemberDisplayName(std::string_view archive, std::string_view member) {
  std::string text(archive);
  text += kMemberSeparator;
  for (const char c : member) {
    if (c == '\\' || c == ':') text += '\\';
    text += c;
  }
  return text;
}

std::optional<std::pair<std::string, std::string>> SplitMemberDisplayName(std::string_view text) {
  // The last separator is the right one because colons in the member part are escaped, while the
  // archive's path is kept as it is and may hold "::".
  const std::size_t at = text.rfind(kMemberSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  std::string member;
  const std::string_view rest = text.substr(at + kMemberSeparator.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == ':') return std::nullopt;
    if (rest[i] == '\\') {
      // A backslash must be followed by "\" or ":"; one at the very end is refused too.
      if (++i == rest.size() || (rest[i] != '\\' && rest[i] != ':')) return std::nullopt;
    }
    member += rest[i];
  }
  return std::make_pair(std::string(text.substr(0, at)), std::move(member));
}

std::string MemberFileName(std::string_view member) {
  const std::size_t cut = member.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? member : member.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return {};
  for (const char c : last) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return {};
  }
  return std::string(last);
}

std::string WholeFileMemberName(std::string_view archive_path) {
  const std::size_t slash = archive_path.rfind('/');
  std::string name(slash == std::string_view::npos ? archive_path : archive_path.substr(slash + 1));
  for (const std::string_view suffix : {".gz", ".bz2", ".xz", ".zst"}) {
    // A name that is nothing but the suffix, such as ".gz", is kept whole, as cutting it would
    // leave an empty name.
    if (name.size() <= suffix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      char c = name[name.size() - suffix.size() + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = same && c == suffix[i];
    }
    // Only one suffix goes: "a.gz.xz" gives "a.gz".
    if (same) return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

}  // namespace morvelin
