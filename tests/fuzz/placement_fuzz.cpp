// Placement targets. Every target formed lies below the destination root: after the root and
// one "/", its path steps, taken lexically ("." stays, ".." goes up one), never climb above
// the root and end on a file below it, or, when its last piece is "" or ".", on a folder at
// or below the root (which the move refuses). Every target is the one its mode's formula
// gives, and an empty result has a reason: a bad mode, a ".." piece in the name, or a
// formula result holding a NUL or whose last piece is "..".
//
// Input: one byte for the mode (-1 to 4), then root, name (cp1251) and source separated by
// NULs; NULs after the third stay in the source.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "core/Cp1251.h"
#include "core/Placement.h"

namespace {

bool HasParentPiece(std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find_first_of("\\/", start);
    if (name.substr(start, end == std::string_view::npos ? end : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

std::string Replaced(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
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

// Depth below the root of the path after it, step by step: never below 0, and ends on a
// piece that names something (not the root itself) unless the root may be named.
bool StaysBelowRoot(std::string_view below, bool may_name_root) {
  std::vector<std::string_view> stack;
  std::size_t start = 0;
  while (start <= below.size()) {
    const std::size_t end = std::min(below.find('/', start), below.size());
    const std::string_view piece = below.substr(start, end - start);
    if (piece == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
    } else if (!piece.empty() && piece != ".") {
      stack.push_back(piece);
    }
    start = end + 1;
  }
  return may_name_root || !stack.empty();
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
  if (target.empty()) {
    FUZZ_CHECK(formula.empty() || !MayBeFormed(formula));
    return 0;
  }
  FUZZ_CHECK(target == formula);
  const std::string prefix = std::string(root) + "/";
  FUZZ_CHECK(target.starts_with(prefix));
  FUZZ_CHECK(StaysBelowRoot(std::string_view(target).substr(prefix.size()), NamesAFolder(target)));
  FUZZ_CHECK(target.find('\0') == std::string::npos);
  return 0;
}
