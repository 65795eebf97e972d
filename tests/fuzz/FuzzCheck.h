#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken invariant is a crash to libFuzzer: print what failed and where, then abort, so
// that the input is saved as an artifact. Kept on in release builds (no NDEBUG dependence).
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

namespace morvelin::fuzz {

// Whether view lies inside whole (the same bytes, not a copy).
inline bool IsViewInto(std::string_view view, std::string_view whole) {
  if (view.empty()) return true;
  return view.data() >= whole.data() && view.data() + view.size() <= whole.data() + whole.size();
}

}  // namespace morvelin::fuzz
