#pragma once

// A sample input folder and destination for the tests of runs and their undo: identified
// files in several folders (one of them a folder the run leaves empty), one whose name is no
// UTF-8, one no record names; a destination holding a file and an empty folder of its own.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runs/identify/IdentifyFiles.h"
#include "runs/journal/Journal.h"
#include "support/FileTrees.h"
#include "support/RecordingHost.h"
#include "support/ReferenceCrc.h"

namespace morvelin::test {

struct SampleFile {
  const char* rel;          // below the input folder
  std::size_t length;       // of its patterned content
  const char* cp1251_name;  // the record's name; nullptr: no record names it
};

inline constexpr SampleFile kSampleFiles[] = {
    {"a.bin", 5000, "\xCA\xED\xE8\xE3\xE8\\\xD1\xEF\xF0"},  // Книги\Спр
    {"sub/b.bin", 70000, "plain\\deeper"},
    {"sub/deeper/c.txt", 1, "\xCA\xED\xE8\xE3\xE8"},  // Книги
    {"odd\xFF.bin", 300, "odd"},
    {"unknown.bin", 3000, nullptr},
};
inline constexpr std::size_t kSampleIdentified = 4;

inline std::string SampleContent(std::size_t i) {
  return PatternBytes(kSampleFiles[i].length, static_cast<unsigned>(i + 40));
}

inline bool WriteSampleFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // An mtime of its own, with nanoseconds, that a careless move back would not keep.
  const timespec times[2] = {{1600000000, 123456789},
                             {1600000000 + static_cast<long>(bytes.size()), 987654321}};
  ::futimens(fd, times);
  return ::close(fd) == 0 && ok;
}

// Writes the input files below input.
inline void WriteSampleInput(const std::string& input) {
  for (std::size_t i = 0; i < std::size(kSampleFiles); ++i)
    WriteSampleFile(input + "/" + kSampleFiles[i].rel, SampleContent(i));
}

// Writes the destination's own content below destination.
inline void WriteSampleDestination(const std::string& destination) {
  WriteSampleFile(destination + "/\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8/old.txt", "kept");
  std::filesystem::create_directories(destination + "/empty");
}

// The database naming the identified files.
inline std::string SampleDatabase() {
  std::string text = "// sample\r\n";
  for (std::size_t i = 0; i < std::size(kSampleFiles); ++i)
    if (kSampleFiles[i].cp1251_name) text += DbLine(SampleContent(i), kSampleFiles[i].cp1251_name);
  return text;
}

// An identification run with its journal in journals; returns the journal's path.
inline std::string RunWithJournal(const IdentifySettings& settings, const std::string& journals) {
  RecordingHost host;
  JournalWriter journal(journals, settings);
  IdentifyOptions options;
  options.journal = &journal;
  IdentifyFiles(settings, host, options);
  journal.Close();
  return journal.Path();
}

}  // namespace morvelin::test
