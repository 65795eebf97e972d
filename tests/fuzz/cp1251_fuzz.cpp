// The cp1251 codec. Every byte string decodes to UTF-8 and encodes back unchanged (database
// names must survive a trip through paths and the screen); native text that the code page can
// hold comes back unchanged the other way round; encoding never grows a text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "Utf8.h"
#include "core/Cp1251.h"

namespace {

using morvelin::fuzz::IsUtf8;
using morvelin::fuzz::NextUtf8;

void CheckBytesRoundTrip(std::string_view bytes) {
  const std::string native = morvelin::Cp1251ToNative(bytes);
  FUZZ_CHECK(IsUtf8(native));
  // One character per byte, ASCII unchanged in its place.
  std::size_t pos = 0;
  for (const char b : bytes) {
    FUZZ_CHECK(pos < native.size());
    const auto c = NextUtf8(native, pos);
    FUZZ_CHECK(c.has_value());
    if (static_cast<unsigned char>(b) < 0x80) FUZZ_CHECK(*c == static_cast<unsigned char>(b));
    if (static_cast<unsigned char>(b) >= 0x80) FUZZ_CHECK(*c >= 0x80);
  }
  FUZZ_CHECK(pos == native.size());
  FUZZ_CHECK(morvelin::Cp1251CanHold(native));
  FUZZ_CHECK(morvelin::NativeToCp1251(native) == bytes);
}

void CheckNative(std::string_view native) {
  const std::string bytes = morvelin::NativeToCp1251(native);
  FUZZ_CHECK(bytes.size() <= native.size());
  const bool holds = morvelin::Cp1251CanHold(native);
  if (holds) {
    FUZZ_CHECK(IsUtf8(native));
    FUZZ_CHECK(morvelin::Cp1251ToNative(bytes) == native);
  }
  if (IsUtf8(native)) {
    // One byte per character; a character the code page lacks is a "?", which reads back
    // as "?" and so no longer as the original text.
    std::size_t pos = 0, count = 0;
    while (pos < native.size()) {
      NextUtf8(native, pos);
      ++count;
    }
    FUZZ_CHECK(bytes.size() == count);
    if (!holds) FUZZ_CHECK(bytes.find('?') != std::string::npos);
  } else {
    FUZZ_CHECK(!holds);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckBytesRoundTrip(text);
  CheckNative(text);
  return 0;
}
