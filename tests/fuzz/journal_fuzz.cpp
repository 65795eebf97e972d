// The run journal's reader (ParseRunJournal) and the check that every path of a journal lies
// where its run puts paths (StrayPath), against a plain reading of the journal's rules.
//
// The input is used twice. First as a journal's text itself: whatever the bytes, the whole
// part ends at a line break before any NUL, every file number is read once, and StrayPath
// names exactly the first path of a file the run may have moved, or of a folder it made, that
// the plain rule (std::filesystem's own reading of the pieces) finds outside its root. Then as a
// script that writes a journal line by line: a header with roots and a working folder from small
// sets, then intents, outcomes with made folders, undone and undo lines, lines that are no JSON, a
// last line cut by a kill and the zeros of unused room; paths joined from pieces that hold "..",
// ".", "" and bytes that are no UTF-8. The reader must give back what the script wrote, every
// relative path joined to the working folder, and StrayPath must agree with the plain rule there
// too.
//
// Script bytes: header choices (working folder, input, destination), then per line an
// operation byte and its arguments; a script that runs out of bytes ends where it is.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "core/JsonText.h"
#include "runs/journal/JournalRead.h"

namespace {

using morvelin::JournalEntry;
using morvelin::RunJournalText;

// ---- The plain rule of where a journal's paths lie ----------------------------------------

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool IsRoot(const std::string& root) {
  return !root.empty() && root.front() == '/' && !HasNul(root);
}

// The pieces of path by the standard library's reading, not by the reader's scan.
bool HasParentPiece(const std::string& path) {
  for (const std::filesystem::path& piece : std::filesystem::path(path))
    if (piece.native() == "..") return true;
  return false;
}

std::string LastPiece(const std::string& path) {
  return std::filesystem::path(path).filename().native();
}

bool LiesBelow(const std::string& path, const std::string& root) {
  if (!IsRoot(root) || HasNul(path) || !path.starts_with(root + "/")) return false;
  const std::string rest = path.substr(root.size() + 1);
  const std::string last = LastPiece(rest);
  return !HasParentPiece(rest) && !last.empty() && last != ".";
}

bool OnTheWay(const std::string& folder, const std::string& root) {
  if (!IsRoot(folder) || !IsRoot(root) || !root.starts_with(folder + "/")) return false;
  const std::string last = LastPiece(folder);
  return !last.empty() && last != "." && last != "..";
}

// A target naming a folder at or below the root: nothing but its last piece keeps it from
// lying below.
bool NamesAFolderBelow(const std::string& path, const std::string& root) {
  if (!IsRoot(root) || HasNul(path) || !path.starts_with(root + "/")) return false;
  const std::string rest = path.substr(root.size() + 1);
  const std::string last = LastPiece(rest);
  return !HasParentPiece(rest) && (last.empty() || last == ".");
}

std::optional<std::string> PlainStray(const RunJournalText& j) {
  for (const JournalEntry& e : j.entries) {
    // Only what the run may have moved is ever acted on.
    if (e.outcome != "moved" && !e.outcome.empty()) continue;
    if (!LiesBelow(e.source, j.input)) return e.source;
    if (!LiesBelow(e.target, j.destination) && !NamesAFolderBelow(e.target, j.destination))
      return e.target;
  }
  for (const std::string& f : j.folders)
    if (!(f == j.destination && IsRoot(f)) && !LiesBelow(f, j.destination) &&
        !OnTheWay(f, j.destination))
      return f;
  return std::nullopt;
}

void CheckStray(const RunJournalText& j) {
  const std::optional<std::string> stray = morvelin::StrayPath(j);
  FUZZ_CHECK(stray == PlainStray(j));
  for (const JournalEntry& e : j.entries) {
    const std::optional<std::string> rest = morvelin::PathBelow(e.source, j.input);
    FUZZ_CHECK(rest.has_value() == LiesBelow(e.source, j.input));
    FUZZ_CHECK(morvelin::IsFolderNameBelow(e.target, j.destination) ==
               NamesAFolderBelow(e.target, j.destination));
    // What is below is the path's own end, never more than it.
    if (rest) FUZZ_CHECK(e.source.ends_with("/" + *rest) && !rest->starts_with("/"));
  }
}

// ---- The text itself ------------------------------------------------------------------------

void CheckAnyText(std::string_view text) {
  const std::optional<RunJournalText> j = morvelin::ParseRunJournal(text);
  if (!j) return;
  const std::string_view before_nul = text.substr(0, text.find('\0'));
  FUZZ_CHECK(j->whole_length <= before_nul.size());
  FUZZ_CHECK(j->whole_length > 0 && before_nul[j->whole_length - 1] == '\n');
  FUZZ_CHECK(before_nul.find('\n', j->whole_length) == std::string_view::npos);
  std::map<std::size_t, int> seen;
  for (const JournalEntry& e : j->entries) FUZZ_CHECK(++seen[e.file] == 1);
  FUZZ_CHECK(j->UndoneCount() <= j->entries.size());
  CheckStray(*j);
}

// ---- The script -----------------------------------------------------------------------------

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  unsigned Next() { return at_ < size_ ? data_[at_++] : 0; }
  template <std::size_t N>
  const char* Pick(const char* const (&choices)[N]) {
    return choices[Next() % N];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr const char* kWorkingFolders[] = {"", "/w", "/w/x", "rel", "/"};
constexpr const char* kInputs[] = {"in", "/in", "/w/in", "", "/", "in/", "/w/../in"};
constexpr const char* kDestinations[] = {"lib", "/lib", "/w/lib", "", "lib/", "/w/lib/.."};
constexpr const char* kPieces[] = {"a", "..", ".", "", "b c", "\xFF", "\xD0\x9A", "lib", "in"};
constexpr const char* kOutcomes[] = {"moved", "exists", "failed", "no-folder", "withdrawn", ""};
constexpr const char* kNoJson[] = {"not json", "{\"file\":", "{\"file\":3,\"source\":", "[1,2]",
                                   "{\"undone\":}"};

// A path of the script: one of the roots (as written, before joining) or another start,
// then up to three pieces.
std::string ScriptPath(Bytes& in, const std::string& input, const std::string& destination) {
  const char* const starts[] = {input.c_str(), destination.c_str(), "/elsewhere", "", "/w"};
  std::string path = starts[in.Next() % 5];
  const unsigned pieces = in.Next() % 4;
  for (unsigned i = 0; i < pieces; ++i) path += std::string("/") + in.Pick(kPieces);
  return path;
}

std::string Joined(const std::string& path, const std::string& working_folder) {
  if (path.empty() || path.front() == '/' || working_folder.empty()) return path;
  return working_folder + "/" + path;
}

void CheckScript(Bytes& in) {
  const std::string working_folder = in.Pick(kWorkingFolders);
  const std::string input = in.Pick(kInputs), destination = in.Pick(kDestinations);
  std::string text = "{\"morvelin_journal\":1,\"started\":\"t\",\"working_folder\":" +
                     morvelin::JsonString(working_folder) +
                     ",\"input\":" + morvelin::JsonString(input) +
                     ",\"subfolders\":true,\"destination\":" + morvelin::JsonString(destination) +
                     ",\"mode\":2,\"databases\":[]}\n";

  RunJournalText expected;
  expected.input = Joined(input, working_folder);
  expected.destination = Joined(destination, working_folder);
  expected.mode = 2;
  expected.started = "t";
  std::map<std::size_t, std::size_t> by_file;

  while (!in.Empty()) {
    const unsigned op = in.Next() % 6;
    const std::size_t file = in.Next() % 8;
    std::string line;
    switch (op) {
      case 0: {  // an intent
        JournalEntry e;
        e.file = file;
        e.source = ScriptPath(in, input, destination);
        e.target = ScriptPath(in, input, destination);
        e.size = in.Next() * 1000u;
        e.crc = 0x01020304u * in.Next();
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(e.crc));
        line = "{\"file\":" + std::to_string(file) +
               ",\"source\":" + morvelin::JsonString(e.source) +
               ",\"target\":" + morvelin::JsonString(e.target) +
               ",\"size\":" + std::to_string(e.size) + ",\"crc\":\"" + crc + "\"";
        if (in.Next() % 2 == 1) {
          e.identity = morvelin::FileIdentity{7, 9 + file, e.size, 1700000000, 5};
          line += ",\"device\":7,\"inode\":" + std::to_string(9 + file) +
                  ",\"mtime_ns\":1700000000000000005";
        }
        line += "}";
        // A later intent of a file counts only after its intent written ahead was withdrawn,
        // and then takes that one's place.
        e.source = Joined(e.source, working_folder);
        e.target = Joined(e.target, working_folder);
        if (const auto it = by_file.find(file); it == by_file.end()) {
          by_file[file] = expected.entries.size();
          expected.entries.push_back(e);
        } else if (expected.entries[it->second].outcome == "withdrawn") {
          expected.entries[it->second] = e;
        }
        break;
      }
      case 1: {  // an outcome, with the folders its placement made
        const std::string word = in.Pick(kOutcomes);
        std::vector<std::string> folders(in.Next() % 3);
        for (std::string& folder : folders) folder = ScriptPath(in, input, destination);
        line = "{\"file\":" + std::to_string(file) + ",\"outcome\":" + morvelin::JsonString(word);
        if (!folders.empty()) {
          line += ",\"folders\":[";
          for (std::size_t i = 0; i < folders.size(); ++i)
            line += (i > 0 ? "," : "") + morvelin::JsonString(folders[i]);
          line += "]";
        }
        line += "}";
        if (const auto it = by_file.find(file); it != by_file.end()) {
          expected.entries[it->second].outcome = word;
          for (const std::string& folder : folders)
            expected.folders.push_back(Joined(folder, working_folder));
        }
        break;
      }
      case 2:
        line = "{\"undone\":" + std::to_string(file) + "}";
        if (const auto it = by_file.find(file); it != by_file.end())
          expected.entries[it->second].undone = true;
        break;
      case 3:
        if (file % 2 == 0) {
          line = "{\"undo\":\"started\",\"at\":\"t\"}";
        } else {
          line = "{\"undo\":\"finished\",\"at\":\"t\",\"put_back\":1,\"left\":" +
                 std::to_string(file) + "}";
          ++expected.undos_finished;
          expected.last_undo_left = file;
        }
        break;
      case 4:
        line = kNoJson[file % 5];
        break;
      case 5:
        break;  // a blank line
    }
    text += line + "\n";
  }
  expected.whole_length = text.size();
  // Killed: a last line cut short, then the zeros of the room it never used.
  const unsigned end = in.Next();
  if (end % 2 == 1) text += "{\"file\":1,\"source\":\"/in/cut";
  if (end % 4 >= 2) text += std::string(64, '\0');

  const std::optional<RunJournalText> j = morvelin::ParseRunJournal(text);
  FUZZ_CHECK(j.has_value());
  FUZZ_CHECK(j->input == expected.input && j->destination == expected.destination);
  FUZZ_CHECK(j->started == expected.started && j->mode == expected.mode);
  FUZZ_CHECK(j->whole_length == expected.whole_length);
  FUZZ_CHECK(j->undos_finished == expected.undos_finished);
  FUZZ_CHECK(j->last_undo_left == expected.last_undo_left);
  FUZZ_CHECK(j->folders == expected.folders);
  FUZZ_CHECK(j->entries.size() == expected.entries.size());
  for (std::size_t i = 0; i < j->entries.size(); ++i) {
    const JournalEntry &got = j->entries[i], &want = expected.entries[i];
    FUZZ_CHECK(got.file == want.file && got.source == want.source && got.target == want.target);
    FUZZ_CHECK(got.size == want.size && got.crc == want.crc && got.identity == want.identity);
    FUZZ_CHECK(got.outcome == want.outcome && got.undone == want.undone);
  }
  CheckStray(*j);
  CheckStray(expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckAnyText(std::string_view(reinterpret_cast<const char*>(data), size));
  Bytes script(data, size);
  CheckScript(script);
  return 0;
}
