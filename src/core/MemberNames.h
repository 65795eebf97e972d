#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvelin {

// How messages, reports and journals name a member of an archive: the archive's path, "::",
// then the member's name as the archive stores it, with "\" written "\\" and ":" written
// "\:". The member part so holds no bare ":", and the separator is the last "::" of the text,
// whatever the archive's path or the member's name hold: "pack.zip::Книги/a.pdf",
// "a::b.zip::x\:\:y" (the member "x::y" of the archive "a::b.zip").
inline constexpr std::string_view kMemberSeparator = "::";
std::string MemberDisplayName(std::string_view archive, std::string_view member);
// The archive and the member's name back from a display name; nullopt when it holds no
// separator or its member part is not so escaped.
std::optional<std::pair<std::string, std::string>> SplitMemberDisplayName(std::string_view text);

// The file name a member is placed under: the last piece of its name, "/" and "\" both
// taken as separators, so that no member name (absolute, with ".." pieces, with Windows
// separators) reaches anything but that one name. "" when there is none to take: the last
// piece is empty, "." or "..", or holds a control character (0x00-0x1F, 0x7F), which no
// file name made from an archive should carry.
std::string MemberFileName(std::string_view member);

// The member name of a lone compressed file (which stores none the reader gives): the
// archive's file name less a last ".gz", ".bz2", ".xz" or ".zst" (any letter case), else
// the file name itself.
std::string WholeFileMemberName(std::string_view archive_path);

}  // namespace morvelin
