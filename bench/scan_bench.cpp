// MatchesMask per file name, beside glibc's fnmatch(FNM_CASEFOLD) on the same names (which
// folds ASCII letters only, in the C locale). No goal: the scan's goal is the whole walk.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>
#include <vector>

#include "core/Mask.h"

namespace {

// Built on the first call and shared by both benchmarks: 2000 names, the two kinds alternating.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
      // Adding 10000 keeps five digits, file10000 to file10999, so "?ile*5.b?n" fits the 100 where
      // i ends in 5.
      out.push_back("file" + std::to_string(10000 + i) + ".bin");
      out.push_back("\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82_" + std::to_string(i) + ".DOC");
    }
    return out;
  }();
  return names;
}

// Picked by the benchmark argument, so a new mask needs both DenseRange calls below widened.
const char* const kMasks[] = {"*.*",        "*.bin",
                              "FILE1*.BIN", "*.pdf",
                              "?ile*5.b?n", "\xD0\xBE\xD1\x82\xD1\x87\xD0\x81\xD1\x82*.doc"};

void BM_MatchesMask(benchmark::State& state) {
  const char* mask = kMasks[state.range(0)];
  state.SetLabel(mask);
  for (auto _ : state) {
    int hits = 0;
    for (const auto& name : Names()) hits += morvelin::MatchesMask(name, mask);
    benchmark::DoNotOptimize(hits);
  }
  // Items are names, 2000 per iteration, so the reported rate is per name rather than per pass.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Names().size()));
}

void BM_Fnmatch(benchmark::State& state) {
  const char* mask = kMasks[state.range(0)];
  state.SetLabel(mask);
  for (auto _ : state) {
    int hits = 0;
    // fnmatch returns 0 on a match, hence the comparison before adding.
    for (const auto& name : Names()) hits += ::fnmatch(mask, name.c_str(), FNM_CASEFOLD) == 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Names().size()));
}

// Both ends are included: 0 to 5 covers the six masks, and 6 would read past the array.
BENCHMARK(BM_MatchesMask)->DenseRange(0, 5);
BENCHMARK(BM_Fnmatch)->DenseRange(0, 5);

}  // namespace

BENCHMARK_MAIN();
