#include "runs/journal/JournalRead.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/JsonText.h"
#include "runs/journal/Journal.h"

namespace morvelin {

namespace {

bool IsAbsoluteRoot(std::string_view root) {
  return !root.empty() && root.front() == '/' && root.find('\0') == std::string_view::npos;
}

std::optional<std::uint32_t> Crc(const JsonObject& line) {
  const std::optional<std::string> text = JsonText(line, "crc");
  if (!text || text->size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + 8, value, 16);
  if (ec != std::errc() || end != text->data() + 8) return std::nullopt;
  return value;
}

using EntryKey = std::pair<std::size_t, std::size_t>;  // file, member

std::optional<FileIdentity> IdentityOf(const JsonObject& line, std::optional<std::uint64_t> size) {
  const auto device = JsonUint(line, "device"), inode = JsonUint(line, "inode");
  const auto mtime = JsonInt(line, "mtime_ns");
  if (!device || !inode || !mtime || !size) return std::nullopt;
  constexpr std::int64_t kBillion = 1000000000;
  std::int64_t sec = *mtime / kBillion, nsec = *mtime % kBillion;
  if (nsec < 0) {
    nsec += kBillion;
    --sec;
  }
  return FileIdentity{*device, *inode, *size, sec, nsec};
}

std::optional<JournalEntry> IntentOf(const JsonObject& line, std::size_t file) {
  JournalEntry entry;
  entry.file = file;
  if (const auto member = JsonUint(line, "member")) {
    auto archive = JsonText(line, "archive"), name = JsonText(line, "name"),
         temporary = JsonText(line, "temporary");
    if (*member == 0 || !archive || !name || !temporary) return std::nullopt;
    entry.member = static_cast<std::size_t>(*member);
    entry.archive = std::move(*archive);
    entry.member_name = std::move(*name);
    entry.temporary = std::move(*temporary);
  }
  auto source = JsonText(line, "source"), target = JsonText(line, "target");
  const auto size = JsonUint(line, "size");
  const auto crc = Crc(line);
  if (!source || !target || !size || !crc) return std::nullopt;
  entry.source = std::move(*source);
  entry.target = std::move(*target);
  entry.size = *size;
  entry.crc = *crc;
  if (!entry.IsExtraction()) entry.identity = IdentityOf(line, size);
  return entry;
}

// A relative path of the run, as the run took it: against its working folder.
std::string Anchored(std::string path, const std::string& working_folder) {
  if (path.empty() || path[0] == '/' || working_folder.empty()) return path;
  return working_folder + "/" + path;
}

void AnchorPaths(RunJournalText& journal, const std::string& working_folder) {
  journal.input = Anchored(std::move(journal.input), working_folder);
  journal.destination = Anchored(std::move(journal.destination), working_folder);
  for (JournalEntry& e : journal.entries) {
    e.source = Anchored(std::move(e.source), working_folder);
    e.target = Anchored(std::move(e.target), working_folder);
    if (e.IsExtraction()) {
      e.archive = Anchored(std::move(e.archive), working_folder);
      e.temporary = Anchored(std::move(e.temporary), working_folder);
    }
  }
  for (std::string& folder : journal.folders) folder = Anchored(std::move(folder), working_folder);
}

void ReadHeader(const JsonObject& header, RunJournalText& journal) {
  journal.started = JsonText(header, "started").value_or("");
  journal.input = JsonText(header, "input").value_or("");
  journal.destination = JsonText(header, "destination").value_or("");
  journal.mode = static_cast<int>(JsonInt(header, "mode").value_or(0));
}

// Applies one line after the header; the entries are found by their file number.
void ReadLine(const JsonObject& line, RunJournalText& journal,
              std::map<EntryKey, std::size_t>& by_file) {
  const std::size_t member = static_cast<std::size_t>(JsonUint(line, "member").value_or(0));
  if (const auto undone = JsonUint(line, "undone")) {
    if (const auto it = by_file.find({*undone, member}); it != by_file.end())
      journal.entries[it->second].undone = true;
    return;
  }
  if (const auto undo = JsonText(line, "undo")) {
    if (*undo == "finished") {
      ++journal.undos_finished;
      journal.last_undo_left = JsonUint(line, "left").value_or(0);
    }
    return;
  }
  const auto file = JsonUint(line, "file");
  if (!file) return;
  const EntryKey key{*file, member};
  if (line.count("source") != 0) {
    auto entry = IntentOf(line, *file);
    if (!entry) return;
    const auto known = by_file.find(key);
    if (known == by_file.end()) {
      by_file[key] = journal.entries.size();
      journal.entries.push_back(std::move(*entry));
    } else if (journal.entries[known->second].outcome == kWithdrawnOutcome) {
      // The run wrote this file's intent ahead, then found it otherwise at its turn: the new
      // intent is the one it acted on, in the file's own place in the run's order.
      journal.entries[known->second] = std::move(*entry);
    }
    return;
  }
  const auto it = by_file.find(key);
  if (it == by_file.end()) return;
  if (line.count("written") != 0) {
    JournalEntry& e = journal.entries[it->second];
    if (e.IsExtraction()) e.written = IdentityOf(line, JsonUint(line, "length"));
    return;
  }
  journal.entries[it->second].outcome = JsonText(line, "outcome").value_or("");
  if (const auto folders = line.find("folders");
      folders != line.end() && folders->second.kind == JsonValue::Kind::kStrings) {
    for (const std::string& folder : folders->second.items) journal.folders.push_back(folder);
  }
}

void MarkWaitedAhead(RunJournalText& journal) {
  bool open_before = false;
  for (JournalEntry& e : journal.entries) {
    if (!e.outcome.empty()) continue;
    // A member written ahead gets its name at its archive's turn, one at a time as a file
    // moves, so a member's intent after the first without an outcome is a turn that never
    // came too; the hidden file it may have left is still removed by an undo.
    e.waited_ahead = open_before;
    open_before = true;
  }
}

}  // namespace

std::size_t RunJournalText::MayHaveMovedCount() const {
  std::size_t n = 0;
  for (const JournalEntry& e : entries) n += e.MayHaveMoved() ? 1 : 0;
  return n;
}

std::size_t RunJournalText::UndoneCount() const {
  std::size_t n = 0;
  for (const JournalEntry& e : entries) n += e.undone ? 1 : 0;
  return n;
}

std::optional<RunJournalText> ParseRunJournal(std::string_view text) {
  // The unused room of a journal that is open, or was when its run was killed, is zeros.
  text = text.substr(0, text.find('\0'));
  const std::size_t last_break = text.rfind('\n');
  const std::size_t whole = last_break == std::string_view::npos ? 0 : last_break + 1;
  text = text.substr(0, whole);

  RunJournalText journal;
  journal.whole_length = whole;
  std::map<EntryKey, std::size_t> by_file;
  std::string working_folder;
  bool first = true;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string_view raw = text.substr(at, end - at);
    at = end + 1;
    const std::optional<JsonObject> line = ParseJsonObject(raw);
    if (first) {
      if (!line || JsonInt(*line, "morvelin_journal") != 1) return std::nullopt;
      ReadHeader(*line, journal);
      working_folder = JsonText(*line, "working_folder").value_or("");
      first = false;
    } else if (line) {
      ReadLine(*line, journal, by_file);
    }
  }
  if (first) return std::nullopt;
  MarkWaitedAhead(journal);
  AnchorPaths(journal, working_folder);
  return journal;
}

namespace {

// The rest of path after root + "/" and any further "/", when path begins so and the rest
// holds no NUL and no ".." piece.
std::optional<std::string_view> RestBelow(std::string_view path, std::string_view root) {
  if (!IsAbsoluteRoot(root) || path.size() <= root.size() || !path.starts_with(root) ||
      path[root.size()] != '/')
    return std::nullopt;
  std::string_view rest = path.substr(root.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.find('\0') != std::string_view::npos) return std::nullopt;
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    if (rest.substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return rest;
}

bool NamesNothing(std::string_view rest) {
  const std::string_view last = rest.substr(rest.rfind('/') + 1);
  return last.empty() || last == ".";
}

}  // namespace

std::optional<std::string> PathBelow(std::string_view path, std::string_view root) {
  const std::optional<std::string_view> rest = RestBelow(path, root);
  if (!rest || NamesNothing(*rest)) return std::nullopt;
  return std::string(*rest);
}

bool IsFolderNameBelow(std::string_view path, std::string_view root) {
  const std::optional<std::string_view> rest = RestBelow(path, root);
  return rest && NamesNothing(*rest);
}

bool IsOnTheWayTo(std::string_view folder, std::string_view root) {
  if (!IsAbsoluteRoot(folder) || !IsAbsoluteRoot(root) || root.size() <= folder.size() ||
      !root.starts_with(folder) || root[folder.size()] != '/')
    return false;
  const std::string_view last = folder.substr(folder.rfind('/') + 1);
  return !last.empty() && last != "." && last != "..";
}

std::optional<std::string> StrayPath(const RunJournalText& journal) {
  for (const JournalEntry& e : journal.entries) {
    if (!e.MayHaveMoved()) continue;
    if (e.IsExtraction()) {
      // Nothing is done to the archive; the target and the hidden file beside it are what an
      // undo may remove.
      if (!PathBelow(e.archive, journal.input)) return e.archive;
      const std::optional<std::string> target = PathBelow(e.target, journal.destination);
      const std::optional<std::string> temporary = PathBelow(e.temporary, journal.destination);
      if (!target) {
        if (IsFolderNameBelow(e.target, journal.destination)) continue;  // refused, never made
        return e.target;
      }
      // The hidden file lies in the target's folder, or in one above it below the
      // destination (written ahead of its turn, before the target's folder was made).
      if (!temporary || !target->substr(0, target->rfind('/') + 1)
                             .starts_with(temporary->substr(0, temporary->rfind('/') + 1)))
        return e.temporary;
      continue;
    }
    if (!PathBelow(e.source, journal.input)) return e.source;
    if (!PathBelow(e.target, journal.destination) &&
        !IsFolderNameBelow(e.target, journal.destination))
      return e.target;
  }
  for (const std::string& folder : journal.folders) {
    const bool at_root = folder == journal.destination && IsAbsoluteRoot(folder);
    if (!at_root && !PathBelow(folder, journal.destination) &&
        !IsOnTheWayTo(folder, journal.destination))
      return folder;
  }
  return std::nullopt;
}

std::string UndoStartedLine(std::string_view timestamp) {
  return "{\"undo\":\"started\",\"at\":" + JsonString(timestamp) + "}\n";
}

std::string UndoneLine(std::size_t file, std::size_t member) {
  if (member == 0) return "{\"undone\":" + std::to_string(file) + "}\n";
  return "{\"undone\":" + std::to_string(file) + ",\"member\":" + std::to_string(member) + "}\n";
}

std::string UndoFinishedLine(std::string_view timestamp, std::size_t put_back, std::size_t left) {
  return "{\"undo\":\"finished\",\"at\":" + JsonString(timestamp) +
         ",\"put_back\":" + std::to_string(put_back) + ",\"left\":" + std::to_string(left) + "}\n";
}

}  // namespace morvelin
