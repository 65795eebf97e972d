// Loading and searching the identification index.
//
//   index_bench --make FILE     writes the 1,000,000-record benchmark database (fixed seed)
//   index_bench FILE [benchmark flags]
//                               times LoadIdentIndex on FILE and 1,000,000 FindKey lookups
//
// bench/groups/core.d/index.sh runs both and sets the load time against sort(1) of the file.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/Cp1251.h"
#include "core/IdentIndex.h"
#include "core/RecordLine.h"

namespace {

using namespace morvelin;

constexpr std::size_t kRecords = 1000000;
constexpr std::uint64_t kSeed = 20241222;

std::string g_database;

// Uniform in [0, n) from the generator's raw output, so the file is the same with every
// standard library.
std::uint64_t Below(std::mt19937_64& rng, std::uint64_t n) { return rng() % n; }

// A database like those the export writes from a large library: header, then records in no
// particular order, names being folder paths of two to four levels, some files recorded
// under several names. About 50 bytes a line.
int MakeDatabase(const std::string& path) {
  std::mt19937_64 rng(kSeed);
  const char* words[] = {"Книги",   "Справочник", "Отчёты", "docs",     "Архив", "scan",
                         "Журналы", "2024",       "Ёлки",   "misc",     "Фото",  "Музыка",
                         "Тома",    "manuals",    "Лекции", "Переписка"};
  std::vector<std::string> cp_words;
  for (const char* w : words) cp_words.push_back(NativeToCp1251(w));

  std::string text(DatabaseHeader());
  text.reserve(kRecords * 56);
  std::vector<std::pair<std::string, std::string>> earlier;  // (CrcText, SizeText)
  for (std::size_t i = 0; i < kRecords; ++i) {
    std::string crc, size;
    if (!earlier.empty() && Below(rng, 20) == 0) {
      // The same file under another name.
      const auto& e = earlier[Below(rng, earlier.size())];
      crc = e.first;
      size = e.second;
    } else {
      crc = CrcText(static_cast<std::uint32_t>(rng()));
      // Lengths spread over 100 bytes to 4 GB, more small files than large.
      const double exponent = 2.0 + static_cast<double>(Below(rng, 7600000)) / 1000000.0;
      size = SizeText(static_cast<std::uint64_t>(std::pow(10.0, exponent)));
      if (earlier.size() < 100000) earlier.emplace_back(crc, size);
    }
    std::string name;
    const std::size_t levels = 2 + Below(rng, 3);
    for (std::size_t l = 0; l < levels; ++l) {
      if (l) name += '\\';
      name += cp_words[Below(rng, cp_words.size())];
      name += '_';
      name += std::to_string(Below(rng, 100));
    }
    text += FormatRecordLine(crc, size, name);
  }
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) {
      std::cerr << "index_bench: cannot write " << part << "\n";
      return 1;
    }
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    std::cerr << "index_bench: cannot rename " << part << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::cout << "wrote " << path << ": " << kRecords << " records, " << text.size() << " bytes\n";
  return 0;
}

void BM_LoadIdentIndex(benchmark::State& state) {
  std::size_t records = 0;
  for (auto _ : state) {
    IdentIndex index = LoadIdentIndex({g_database});
    records = index.RecordCount();
    benchmark::DoNotOptimize(records);
  }
  state.counters["records"] = static_cast<double>(records);
}

// 1,000,000 lookups, half of keys the database holds, half of keys it does not, in random
// order, each followed by the equal-key walk when found.
void BM_FindKey(benchmark::State& state) {
  const IdentIndex index = LoadIdentIndex({g_database});
  std::mt19937_64 rng(kSeed + 1);
  std::vector<std::string> queries;
  queries.reserve(kRecords);
  for (std::size_t i = 0; i < kRecords; ++i) {
    if (i % 2 == 0) {
      queries.push_back(index.KeyTextAt(Below(rng, index.RecordCount())));
    } else {
      queries.push_back(RecordKey(CrcText(static_cast<std::uint32_t>(rng())),
                                  SizeText(100 + Below(rng, 4000000000ull))));
    }
  }
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::string& q : queries) {
      const auto r = index.FindKey(q);
      if (r.found) found += index.SameKeyPositions(q, r.position).size();
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
  state.counters["found"] = static_cast<double>(found);
}

void BM_HasSize(benchmark::State& state) {
  const IdentIndex index = LoadIdentIndex({g_database});
  std::mt19937_64 rng(kSeed + 2);
  std::vector<std::string> queries;
  queries.reserve(kRecords);
  for (std::size_t i = 0; i < kRecords; ++i) {
    queries.push_back(i % 2 == 0 ? index.KeyTextAt(Below(rng, index.RecordCount())).substr(11)
                                 : SizeText(100 + Below(rng, 4000000000ull)));
  }
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::string& q : queries) found += index.HasSize(q);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) return MakeDatabase(argv[2]);
  if (argc < 2 || argv[1][0] == '-') {
    std::cerr << "usage: index_bench --make FILE | index_bench FILE [benchmark flags]\n";
    return 2;
  }
  g_database = argv[1];
  // The remaining arguments are Google Benchmark's.
  argv[1] = argv[0];
  ++argv;
  --argc;
  benchmark::RegisterBenchmark("BM_LoadIdentIndex", BM_LoadIdentIndex)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(5);
  benchmark::RegisterBenchmark("BM_FindKey", BM_FindKey)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_HasSize", BM_HasSize)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
