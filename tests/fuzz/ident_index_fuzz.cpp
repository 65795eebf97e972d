// The identification index over fuzzed database files. Every lookup must agree with a
// linear scan over the records that the plain reading of the line and cutting rules
// (support/RecordOracle.h) finds in the same files: which texts are present
// (case-insensitively, in the index order), where a found key sits, which positions share it
// and which name each position carries. Records are numbered on across
// files, and a file's last line is never joined to the next file's first.
//
// Input: up to four database files separated by the byte 0x1E (further 0x1E stay in the
// last file). An input ending in 0x1E lists the first file once more at the end. An empty
// input is an empty list of files.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../support/RecordOracle.h"
#include "FuzzCheck.h"
#include "core/Cp1251.h"
#include "core/DatabaseFormat.h"
#include "core/IdentIndex.h"
#include "core/RecordLine.h"

namespace {

constexpr std::size_t kMaxFiles = 4;
std::string g_folder;

void RemoveFolder() {
  for (std::size_t i = 0; i < kMaxFiles; ++i) {
    std::remove((g_folder + "/db" + std::to_string(i) + ".txt").c_str());
  }
  rmdir(g_folder.c_str());
}

// Rewrites in place and cuts to length afterwards: truncating to zero first would make ext4
// flush the old content at every one of millions of runs.
void WriteFile(const std::string& path, std::string_view content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(ftruncate(fd, static_cast<off_t>(content.size())) == 0);
  FUZZ_CHECK(close(fd) == 0);
}

// The index order: byte by byte after folding letter case, a prefix first.
int FoldCompare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char fa = morvelin::FoldCp1251(static_cast<unsigned char>(a[i]));
    const unsigned char fb = morvelin::FoldCp1251(static_cast<unsigned char>(b[i]));
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string Folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(morvelin::FoldCp1251(static_cast<unsigned char>(c)));
  return out;
}

struct Record {
  std::string key, size, name;
};

// What the linear scan over the records says, grouped by folded text so that each query
// costs one look-up: the sizes present, and the records under each key.
struct Scan {
  std::unordered_set<std::string> folded_sizes;
  std::unordered_map<std::string, std::vector<const Record*>> by_folded_key;

  explicit Scan(const std::vector<Record>& records) {
    for (const Record& r : records) {
      folded_sizes.insert(Folded(r.size));
      by_folded_key[Folded(r.key)].push_back(&r);
    }
  }
};

// The texts a lookup may be asked for, near each record's own: itself, a letter's case
// changed, one character less or more, the last byte one higher or lower.
void AddNearTexts(const std::string& text, std::vector<std::string>& queries) {
  queries.push_back(text);
  std::string toggled = text;
  for (char& c : toggled) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 0x20);
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 0x20);
    else if (static_cast<unsigned char>(c) >= 0xE0)
      c = static_cast<char>(c - 0x20);  // а-я
    else if (static_cast<unsigned char>(c) >= 0xC0)
      c = static_cast<char>(c + 0x20);  // А-Я
  }
  queries.push_back(toggled);
  if (!text.empty()) {
    queries.push_back(text.substr(0, text.size() - 1));
    std::string up = text, down = text;
    up.back() = static_cast<char>(up.back() + 1);
    down.back() = static_cast<char>(down.back() - 1);
    queries.push_back(up);
    queries.push_back(down);
  }
  queries.push_back(text + "0");
}

// The equal-key walk done by hand: forward from position while exactly equal, then
// backward from the one before it.
// keys: the key text of every KeyList position.
std::vector<std::size_t> Walk(const std::vector<std::string>& keys, std::string_view key,
                              std::size_t position) {
  std::vector<std::size_t> out;
  for (std::size_t j = position; j < keys.size() && keys[j] == key; ++j) out.push_back(j);
  for (std::size_t j = position; j-- > 0 && keys[j] == key;) out.push_back(j);
  return out;
}

void CheckQuery(const morvelin::IdentIndex& index, const Scan& scan,
                const std::vector<std::string>& keys, const std::string& query) {
  if (query.find('\0') != std::string::npos) return;  // no text read from a file holds one
  const std::string folded = Folded(query);
  const bool size_present = scan.folded_sizes.count(folded) > 0;
  const auto holders_of_key = scan.by_folded_key.find(folded);
  const bool key_present = holders_of_key != scan.by_folded_key.end();
  bool case_variants = false;
  std::size_t holders = 0;
  if (key_present) {
    for (const Record* r : holders_of_key->second) {
      holders += r->key == query;
      case_variants = case_variants || r->key != query;
    }
  }
  FUZZ_CHECK(index.HasSize(query) == size_present);
  const auto found = index.FindKey(query);
  FUZZ_CHECK(found.found == key_present);
  if (!found.found) return;
  FUZZ_CHECK(found.position < keys.size());
  FUZZ_CHECK(FoldCompare(keys[found.position], query) == 0);

  const std::vector<std::size_t> same = index.SameKeyPositions(query, found.position);
  FUZZ_CHECK(same == Walk(keys, query, found.position));
  if (!case_variants) {
    // Equal keys are adjacent, so the walk finds every record of the key.
    FUZZ_CHECK(same.size() == holders);
    FUZZ_CHECK(!same.empty() && same.front() == found.position);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The database files live in memory when they can: tmpfs, unless TMPDIR says otherwise.
  const char* tmp = std::getenv("TMPDIR");
  const bool shm = access("/dev/shm", W_OK) == 0;
  std::string pattern =
      std::string(tmp && *tmp ? tmp : (shm ? "/dev/shm" : "/tmp")) + "/morvelin-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  g_folder = pattern;
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> contents;
  if (!input.empty()) {
    std::string_view rest = input;
    while (contents.size() + 1 < kMaxFiles) {
      const std::size_t sep = rest.find('\x1E');
      if (sep == std::string_view::npos) break;
      contents.push_back(rest.substr(0, sep));
      rest = rest.substr(sep + 1);
    }
    contents.push_back(rest);
  }
  // This target checks the native lines. A file that opens as a DAT would be read by a DAT
  // reader (the DAT targets check those), so it gets a line the native reader skips first.
  std::vector<std::string> native_contents;
  native_contents.reserve(contents.size());
  for (std::string_view& content : contents) {
    const morvelin::DatabaseFormat format = morvelin::DetectDatabaseFormat(content);
    if (format == morvelin::DatabaseFormat::kLogiqx ||
        format == morvelin::DatabaseFormat::kClrMamePro) {
      native_contents.push_back("#\n" + std::string(content));
      content = native_contents.back();
    }
  }
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    paths.push_back(g_folder + "/db" + std::to_string(i) + ".txt");
    WriteFile(paths.back(), contents[i]);
  }
  if (!input.empty() && input.back() == '\x1E') {
    paths.push_back(paths.front());
    contents.push_back(contents.front());
  }

  // The linear scan: every file's lines in turn, numbered on across files.
  std::vector<Record> records;
  for (const std::string_view content : contents) {
    // A byte-order mark says the lines are UTF-8; it is no part of the first line.
    const std::string_view lines = content.starts_with(morvelin::kUtf8Bom)
                                       ? content.substr(morvelin::kUtf8Bom.size())
                                       : content;
    for (const morvelin::IdentRecord& r : morvelin::oracle::ReadRecords(lines)) {
      Record record;
      record.key = std::string(r.CrcField) + std::string(r.SizeField);
      record.size = r.SizeField;
      record.name = r.NameField;
      records.push_back(std::move(record));
    }
  }

  const morvelin::IdentIndex index = morvelin::LoadIdentIndex(paths);
  const std::size_t count = index.RecordCount();
  FUZZ_CHECK(count == records.size());
  std::vector<bool> seen(count, false);
  std::vector<std::string> keys(count);
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t r = index.RecordAtKey(p);
    FUZZ_CHECK(r < count && !seen[r]);
    seen[r] = true;
    keys[p] = index.KeyTextAt(p);
    FUZZ_CHECK(keys[p] == records[r].key);
    FUZZ_CHECK(index.NameAtKey(p) == records[r].name);
    if (p > 0) FUZZ_CHECK(FoldCompare(keys[p - 1], keys[p]) <= 0);
  }

  std::vector<std::string> queries = {"", "00000000000000000000000", "000000000000", "~", "\xFF"};
  for (const Record& r : records) {
    AddNearTexts(r.key, queries);
    AddNearTexts(r.size, queries);
  }
  const Scan scan(records);
  for (const std::string& q : queries) CheckQuery(index, scan, keys, q);
  return 0;
}
