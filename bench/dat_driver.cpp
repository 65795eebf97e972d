// The DAT readers against the native reader on the same records, for bench/groups/core.d/dat.sh.
//   dat_driver --make DIR N   writes DIR/native.txt, DIR/logiqx.dat and DIR/clrmamepro.dat:
//                             N records, ten roms a game, as the program's own writers write
//                             them
//   dat_driver --load FILE    loads FILE into an index and prints "records ms peak_bytes":
//                             the load's wall time and how far it raised the process's peak
//                             resident memory
//   dat_driver --expat FILE   prints the ms expat alone takes over FILE, told of nothing, fed
//                             as the reader feeds it: the floor under the Logiqx reader
#include <expat.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/DatabaseWriter.h"
#include "core/IdentIndex.h"
#include "core/RecordLine.h"

namespace {

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int Make(const std::string& dir, std::size_t n) {
  const morvelin::OutputFormat formats[] = {morvelin::OutputFormat::kNative,
                                            morvelin::OutputFormat::kLogiqx,
                                            morvelin::OutputFormat::kClrMamePro};
  const char* names[] = {"native.txt", "logiqx.dat", "clrmamepro.dat"};
  for (int f = 0; f < 3; ++f) {
    std::ofstream out(dir + "/" + names[f], std::ios::binary);
    morvelin::DatHeader header;
    header.name = "bench";
    header.date = "2024-01-01";
    const auto writer = morvelin::MakeDatabaseWriter(formats[f], header, [&](std::string_view b) {
      out.write(b.data(), static_cast<std::streamsize>(b.size()));
    });
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
      state = state * 1664525u + 1013904223u;  // a fixed sequence of CRCs
      const std::string crc = morvelin::CrcText(state);
      const std::string size = morvelin::SizeText(1000 + (state >> 8) % 50000000);
      char game[64], rom[64];
      std::snprintf(game, sizeof game, "Library\\Shelf %04zu\\Book %06zu", i / 10000, i / 10);
      std::snprintf(rom, sizeof rom, "volume %02zu.djvu", i % 10);
      const std::string why = writer->Add({crc, size, game, rom});
      if (!why.empty()) {
        std::fprintf(stderr, "dat_driver: %s\n", why.c_str());
        return 1;
      }
    }
    writer->Finish();
  }
  return 0;
}

int Load(const std::string& path) {
  const long before = PeakKib();
  const auto start = std::chrono::steady_clock::now();
  const morvelin::IdentIndex index = morvelin::LoadIdentIndex({path});
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long after = PeakKib();
  std::printf("%zu %.1f %ld\n", index.RecordCount(), ms, (after - before) * 1024);
  return 0;
}

}  // namespace

int Expat(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto start = std::chrono::steady_clock::now();
  XML_Parser parser = XML_ParserCreate(nullptr);
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  for (std::size_t done = 0; done < text.size();) {
    const std::size_t piece = std::min(text.size() - done, kPiece);
    if (XML_Parse(parser, text.data() + done, static_cast<int>(piece),
                  done + piece == text.size()) == XML_STATUS_ERROR) {
      std::fprintf(stderr, "dat_driver: %s\n", XML_ErrorString(XML_GetErrorCode(parser)));
      return 1;
    }
    done += piece;
  }
  XML_ParserFree(parser);
  std::printf(
      "%.1f\n",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--make" && argc == 4) return Make(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (mode == "--load" && argc == 3) return Load(argv[2]);
  if (mode == "--expat" && argc == 3) return Expat(argv[2]);
  std::fprintf(stderr, "usage: dat_driver --make DIR N | --load FILE | --expat FILE\n");
  return 2;
}
