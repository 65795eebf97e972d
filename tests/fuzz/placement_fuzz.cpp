// Placement targets. Every target formed lies below the destination root: after the root and
// one "/", its path steps, taken lexically ("." stays, ".." goes up one), never climb above
// the root and end on a file below it, or, when its last piece is "" or ".", on a folder at
// or below the root (which the move refuses). Every target is the one its mode's formula
// gives, and an empty result has a reason: a bad mode, a ".." piece in the name, a flat
// mode (1-3) whose name holds "/", or a formula result holding a NUL or whose last piece is
// "..". A flat mode's target lies directly in the root: it never makes a subfolder.
//
// Input: one byte for the mode (-1 to 4), then root, name (cp1251) and source separated by
// NULs; NULs after the third stay in the source.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "core/Cp1251.h"
#include "core/Placement.h"

namespace {

std::string Replaced(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

// Whether the name, its "\\" taken as "/" as in mode 0, has a piece "..": asked of the
// standard library's own path parser, not of a scan for separators like the code under test.
bool HasParentPiece(std::string_view name) {
  const std::filesystem::path folders(Replaced(name, '\\', '/'));
  return std::any_of(folders.begin(), folders.end(),
                     [](const std::filesystem::path& piece) { return piece.native() == ".."; });
}

// The mode table: root "/" then the mode's pieces; "" for a mode outside 0-3.
std::string Formula(std::string_view root, int mode, std::string_view name,
                    std::string_view source) {
  const std::size_t slash = source.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? source : source.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : file.substr(dot);
  const std::string_view base = file.substr(0, file.size() - ext.size());
  const std::string folders = morvelin::Cp1251ToNative(Replaced(name, '\\', '/'));
  const std::string flat = morvelin::Cp1251ToNative(Replaced(name, '\\', '_'));
  std::string out = std::string(root) + "/";
  switch (mode) {
    case 0:
      return out + folders + "/" + std::string(file);
    case 1:
      return out + flat + std::string(ext);
    case 2:
      return out + flat + "_=" + std::string(base) + std::string(ext);
    case 3:
      return out + std::string(base) + "_=" + flat + std::string(ext);
    default:
      return {};
  }
}

std::string_view LastPiece(std::string_view target) { return target.substr(target.rfind('/') + 1); }

bool MayBeFormed(std::string_view target) {
  return target.find('\0') == std::string_view::npos && LastPiece(target) != "..";
}

bool NamesAFolder(std::string_view target) {
  return LastPiece(target).empty() || LastPiece(target) == ".";
}

// A path taken lexically: "" and "." pieces dropped, ".." taking away the piece before it
// ("/.." is "/"; a relative path keeps leading ".." pieces). Symbolic links play no part.
struct Resolved {
  bool absolute = false;
  std::vector<std::string_view> pieces;
};

void Step(Resolved& path, std::string_view piece) {
  if (piece.empty() || piece == ".") return;
  if (piece != "..") {
    path.pieces.push_back(piece);
  } else if (!path.pieces.empty() && path.pieces.back() != "..") {
    path.pieces.pop_back();
  } else if (!path.absolute) {
    path.pieces.push_back(piece);
  }
}

template <typename Each>
void ForEachPiece(std::string_view path, Each&& each) {
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    each(path.substr(start, end - start));
    start = end + 1;
  }
}

// Whether target, resolved lexically piece by piece, stays inside root resolved the same way:
// no piece past root + "/" climbs out of the root (which would leave it even where "/.."
// stays at "/", and could come back in by the root's own name), the resolved root is a
// prefix of the resolved target, and the target names something below the root, or, when
// may_name_root, the root itself.
bool StaysBelowRoot(std::string_view root, std::string_view target, bool may_name_root) {
  const std::string prefix = std::string(root) + "/";
  if (!target.starts_with(prefix)) return false;
  Resolved path;
  path.absolute = prefix.front() == '/';
  ForEachPiece(std::string_view(target).substr(0, prefix.size()),
               [&](std::string_view piece) { Step(path, piece); });
  const std::vector<std::string_view> resolved_root = path.pieces;
  bool climbed = false;
  ForEachPiece(target.substr(prefix.size()), [&](std::string_view piece) {
    climbed = climbed || (piece == ".." && path.pieces.size() <= resolved_root.size());
    Step(path, piece);
  });
  return !climbed && path.pieces.size() >= resolved_root.size() &&
         std::equal(resolved_root.begin(), resolved_root.end(), path.pieces.begin()) &&
         (may_name_root || path.pieces.size() > resolved_root.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = static_cast<int>(data[0] % 6) - 1;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view parts[2];
  for (std::string_view& part : parts) {
    const std::size_t nul = rest.find('\0');
    part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  const std::string_view root = parts[0], name = parts[1], source = rest;

  const std::string target = morvelin::PlacementTarget(root, mode, name, source);
  const std::string formula =
      HasParentPiece(name) ? std::string() : Formula(root, mode, name, source);
  const bool flat_mode = mode >= 1 && mode <= 3;
  const bool flat_name_has_slash =
      flat_mode &&
      morvelin::Cp1251ToNative(Replaced(name, '\\', '_')).find('/') != std::string::npos;
  if (target.empty()) {
    FUZZ_CHECK(formula.empty() || !MayBeFormed(formula) || flat_name_has_slash);
    return 0;
  }
  FUZZ_CHECK(!flat_name_has_slash);
  FUZZ_CHECK(target == formula);
  if (flat_mode) FUZZ_CHECK(target.find('/', root.size() + 1) == std::string::npos);
  FUZZ_CHECK(StaysBelowRoot(root, target, NamesAFolder(target)));
  FUZZ_CHECK(target.find('\0') == std::string::npos);
  return 0;
}
