#include "runs/journal/Journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/JsonText.h"
#include "platform/Error.h"
#include "platform/JournalFile.h"
#include "platform/Process.h"
#include "runs/identify/IdentifyFiles.h"

namespace morvelin {

namespace {

std::string JsonStrings(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += JsonString(items[i]);
  }
  return out + "]";
}

std::string HeaderLine(std::string_view started, const IdentifySettings& settings) {
  // Paths as the run was given them; a relative one is read against the working folder.
  return "{\"morvelin_journal\":1,\"started\":" + JsonString(started) +
         ",\"working_folder\":" + JsonString(WorkingFolder()) +
         ",\"input\":" + JsonString(settings.input_folder) +
         ",\"subfolders\":" + (settings.include_subfolders ? "true" : "false") +
         ",\"destination\":" + JsonString(settings.destination_root) +
         ",\"mode\":" + std::to_string(settings.placement_mode) +
         ",\"databases\":" + JsonStrings(settings.database_files) + "}\n";
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, static_cast<std::size_t>(end - text));
}

void AppendHex8(std::string& out, std::uint32_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char text[8];
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = kHex[value & 0xF];
  out.append(text, sizeof text);
}

// The intent's line into line, whose room is used again: a run forms one for every file it
// moves, and again at the turn of each one written ahead, to compare.
void FormIntentLine(std::string& line, std::size_t index, const std::string& source,
                    const std::string& target, std::string_view size, const FileCrc& crc) {
  // The listing's length text is zero-padded; the journal holds the number.
  std::uint64_t length = 0;
  std::from_chars(size.data(), size.data() + size.size(), length);
  line.clear();
  line += "{\"file\":";
  AppendNumber(line, index);
  line += ",\"source\":";
  AppendJsonString(line, source);
  line += ",\"target\":";
  AppendJsonString(line, target);
  line += ",\"size\":";
  AppendNumber(line, length);
  line += ",\"crc\":\"";
  AppendHex8(line, crc.crc);
  line += '"';
  if (crc.identity) {
    const FileIdentity& id = *crc.identity;
    line += ",\"device\":";
    AppendNumber(line, id.device);
    line += ",\"inode\":";
    AppendNumber(line, id.inode);
    line += ",\"mtime_ns\":";
    AppendNumber(line, id.mtime_sec * 1000000000 + id.mtime_nsec);
  }
  line += "}\n";
}

}  // namespace

std::string JournalFileName(std::string_view timestamp, int n) {
  // "2026-12-22T10:05:13.123456789Z" without "-" and ":", which some tools dislike in names.
  // The count goes before the "Z", where it sorts after the name without one.
  std::string name;
  for (char c : timestamp)
    if (c != '-' && c != ':' && c != 'Z') name += c;
  if (n > 0) name += "_" + std::to_string(n + 1);
  return name + "Z" + std::string(kJournalSuffix);
}

JournalWriter::JournalWriter(std::string folder, const IdentifySettings& settings,
                             std::size_t intents_per_sync)
    : folder_(std::move(folder)),
      started_(UtcTimestamp()),
      header_(HeaderLine(started_, settings)),
      sync_every_(intents_per_sync == 0 ? 1 : intents_per_sync) {}

JournalWriter::~JournalWriter() {
  // A run that ended by an error before Close: what waits for a turn that never comes is
  // withdrawn all the same, as far as the file takes it.
  try {
    if (file_) WithdrawBefore(kAll);
    if (file_) WithdrawMembersBefore(kAll);
  } catch (...) {
  }
}

void JournalWriter::Create() {
  if (folder_.empty())
    throw Error(
        FileErrorText(kCannotCreate, "~/.local/state/morvelin/journal", "no home folder is known"));
  MakePrivateFolders(folder_);
  for (int n = 0; !file_; ++n) {
    path_ = folder_ + "/" + JournalFileName(started_, n);
    file_ = JournalFile::CreateNew(path_);
  }
  file_->Append(header_);
  synced_at_ = std::chrono::steady_clock::now();
}

void JournalWriter::Intent(std::size_t index, const std::string& source, const std::string& target,
                           std::string_view size, const FileCrc& crc) {
  at_once_ = false;
  if (!file_) Create();
  FormIntentLine(line_, index, source, target, size, crc);
  WithdrawBefore(index);
  // Handed over ahead but not in the file yet: it goes now, as the intent in hand.
  if (!coming_.empty() && coming_.front().index == index) {
    Spare(std::move(coming_.front().line));
    coming_.pop_front();
  }
  std::size_t written_to = 0;
  bool same = false;
  if (!ahead_.empty() && ahead_.front().index == index) {
    // Written ahead as it stands now, it is durable once the sync it went with has ended;
    // otherwise (the file was read again at its turn, or its target differs) this one
    // replaces it.
    same = ahead_.front().line == line_;
    if (same) {
      written_to = ahead_.front().end;
    } else {
      Withdraw(index);
    }
    Spare(std::move(ahead_.front().line));
    ahead_.pop_front();
  }
  if (same) {
    if (sync_every_ == 1) {
      // The next intents' sync only starts here; it is not waited for.
      at_once_ = file_->Durable(written_to);
      file_->MakeDurable(written_to);
    }
    WriteComingWhenDue();
    return;
  }
  file_->Append(line_);
  const std::size_t lines = coming_.size() + 1;
  WriteComing();
  SyncDue(lines);
}

void JournalWriter::IntentAhead(std::size_t index, const std::string& source,
                                const std::string& target, std::string_view size,
                                const FileCrc& crc) {
  // The room of a line the run is done with is used again.
  std::string line;
  if (!spare_lines_.empty()) {
    line = std::move(spare_lines_.back());
    spare_lines_.pop_back();
  }
  FormIntentLine(line, index, source, target, size, crc);
  coming_.push_back({index, std::move(line)});
}

bool JournalWriter::WroteAhead(std::size_t index) const {
  for (const Ahead& a : ahead_)
    if (a.index == index) return true;
  return false;
}

void JournalWriter::Passed(std::size_t index) {
  if (index == kAll) return;
  // Handed over for a turn that has passed without its intent: it never went into the file.
  while (!coming_.empty() && coming_.front().index <= index) {
    Spare(std::move(coming_.front().line));
    coming_.pop_front();
  }
  if (file_) WithdrawBefore(index + 1);
  // The archive's turn is over: the members it never came to were not extracted.
  WithdrawMembersBefore(index + 1);
}

void JournalWriter::WithdrawBefore(std::size_t index) {
  while (!ahead_.empty() && ahead_.front().index < index) {
    Withdraw(ahead_.front().index);
    Spare(std::move(ahead_.front().line));
    ahead_.pop_front();
  }
}

void JournalWriter::Spare(std::string line) {
  if (spare_lines_.size() < kSpareLines) spare_lines_.push_back(std::move(line));
}

void JournalWriter::Withdraw(std::size_t index) {
  std::string line = "{\"file\":";
  AppendNumber(line, index);
  line += ",\"outcome\":\"";
  line += kWithdrawnOutcome;
  line += "\"}\n";
  file_->Append(line);
}

void JournalWriter::WriteComing() {
  for (Ahead& a : coming_) {
    file_->Append(a.line);
    a.end = file_->Length();
    ahead_.push_back(std::move(a));
  }
  coming_.clear();
}

void JournalWriter::WriteComingWhenDue() {
  if (coming_.empty()) return;
  if (sync_every_ > 1) {
    const std::size_t lines = coming_.size();
    WriteComing();
    SyncDue(lines);
    return;
  }
  // The next intents go into the file, and their sync starts on the file's own thread, while
  // as many intents as wait to go are durable already for the turns before them: the disk
  // takes them while the run moves those files, and no move waits for it. Intents go into
  // the file only when no sync is under way, so every intent in the file when a sync ends is
  // durable (kJournalSynced).
  if (file_->SyncUnderWay() || coming_.size() < ahead_.size()) return;
  WriteComing();
  (void)file_->SyncSoon();
}

void JournalWriter::SyncDue(std::size_t lines) {
  unsynced_ += lines;
  // The clock is read without a system call (vDSO).
  const auto now = std::chrono::steady_clock::now();
  if (unsynced_ >= sync_every_ || now - synced_at_ >= kSyncInterval) {
    file_->Sync();
    unsynced_ = 0;
    synced_at_ = now;
  }
}

void JournalWriter::Outcome(std::size_t index, PlaceOutcome outcome,
                            const std::vector<std::string>& made) {
  if (!file_) return;
  line_.clear();
  line_ += "{\"file\":";
  AppendNumber(line_, index);
  line_ += ",\"outcome\":\"";
  line_ += OutcomeWord(outcome);
  line_ += '"';
  if (!made.empty()) line_ += ",\"folders\":" + JsonStrings(made);
  line_ += "}\n";
  file_->Append(line_);
}

namespace {

std::string MemberIntentLine(const MemberIntentInfo& m) {
  // Each extraction is an entry of its own, told from the archive's own by its number.
  return "{\"file\":" + std::to_string(m.index) + ",\"member\":" + std::to_string(m.number) +
         ",\"archive\":" + JsonString(m.archive) + ",\"name\":" + JsonString(m.member) +
         ",\"source\":" + JsonString(m.source) + ",\"target\":" + JsonString(m.target) +
         ",\"temporary\":" + JsonString(m.temporary) + ",\"size\":" + std::to_string(m.size) +
         ",\"crc\":\"" + Hex8(m.crc) + "\"}\n";
}

std::string MemberWithdrawnLine(std::size_t index, std::size_t number) {
  return "{\"file\":" + std::to_string(index) + ",\"member\":" + std::to_string(number) +
         ",\"outcome\":\"" + std::string(kWithdrawnOutcome) + "\"}\n";
}

}  // namespace

void JournalWriter::MemberIntent(const MemberIntentInfo& intent) {
  if (!file_) Create();
  WithdrawBefore(intent.index);
  WithdrawMembersBefore(intent.index);
  line_ = MemberIntentLine(intent);
  for (auto it = members_ahead_.begin(); it != members_ahead_.end(); ++it) {
    if (it->index != intent.index || it->number != intent.number) continue;
    // Written ahead as it stands, it is durable already; otherwise this one replaces it.
    if (it->line == line_) {
      line_.clear();
    } else {
      file_->Append(MemberWithdrawnLine(intent.index, intent.number));
    }
    members_ahead_.erase(it);
    break;
  }
  // Handed over ahead but not written yet: this intent is written in its place.
  for (auto it = members_coming_.begin(); it != members_coming_.end(); ++it) {
    if (it->index != intent.index || it->number != intent.number) continue;
    members_coming_.erase(it);
    break;
  }
  if (line_.empty() && members_coming_.empty() && coming_.empty()) return;
  std::size_t lines = coming_.size();
  if (!line_.empty()) {
    file_->Append(line_);
    ++lines;
  }
  lines += WriteMembersComing();
  WriteComing();
  SyncDue(lines);
}

void JournalWriter::MemberIntentAhead(const MemberIntentInfo& intent) {
  std::string line = MemberIntentLine(intent);
  for (auto it = members_ahead_.begin(); it != members_ahead_.end(); ++it) {
    if (it->index != intent.index || it->number != intent.number) continue;
    if (it->line == line) return;
    // Written ahead otherwise (its hidden file is gone): this one takes its place.
    file_->Append(MemberWithdrawnLine(intent.index, intent.number));
    members_ahead_.erase(it);
    break;
  }
  for (AheadMember& a : members_coming_) {
    if (a.index == intent.index && a.number == intent.number) {
      a.line = std::move(line);
      return;
    }
  }
  members_coming_.push_back({intent.index, intent.number, std::move(line)});
}

void JournalWriter::MemberIntentsDurable() {
  if (!members_coming_.empty() || !coming_.empty()) {
    if (!file_) Create();
    std::size_t lines = coming_.size() + WriteMembersComing();
    WriteComing();
    SyncDue(lines);
  }
  // Those MemberIntentsDurableSoon put into the file may still be on their way to the disk:
  // their sync is waited for, since their files are made as soon as this returns.
  if (file_ && sync_every_ == 1) file_->MakeDurable(members_end_);
}

bool JournalWriter::MemberIntentsDurableSoon() {
  if (sync_every_ > 1) {
    MemberIntentsDurable();
    return true;
  }
  if (members_coming_.empty()) return !file_ || file_->Durable(members_end_);
  if (!file_) Create();
  // Lines go into the file only while no sync is under way, as the intents of files do: every
  // line in the file when a sync ends is durable.
  if (file_->SyncUnderWay()) {
    (void)file_->Durable(file_->Length());  // takes a sync that has ended
    if (file_->SyncUnderWay()) return false;
  }
  WriteMembersComing();
  (void)file_->SyncSoon();
  return false;
}

std::size_t JournalWriter::WriteMembersComing() {
  const std::size_t lines = members_coming_.size();
  for (AheadMember& a : members_coming_) {
    file_->Append(a.line);
    members_ahead_.push_back(std::move(a));
  }
  members_coming_.clear();
  if (lines > 0) members_end_ = file_->Length();
  return lines;
}

void JournalWriter::WithdrawMembersBefore(std::size_t index) {
  std::erase_if(members_coming_, [index](const AheadMember& a) { return a.index < index; });
  if (!file_ || std::none_of(members_ahead_.begin(), members_ahead_.end(),
                             [index](const AheadMember& a) { return a.index < index; }))
    return;
  std::vector<AheadMember> waiting;
  for (AheadMember& a : members_ahead_) {
    if (a.index < index) {
      file_->Append(MemberWithdrawnLine(a.index, a.number));
    } else {
      waiting.push_back(std::move(a));
    }
  }
  members_ahead_ = std::move(waiting);
}

void JournalWriter::MemberWritten(std::size_t index, std::size_t number,
                                  const FileIdentity& written) {
  if (!file_) return;
  file_->Append("{\"file\":" + std::to_string(index) + ",\"member\":" + std::to_string(number) +
                ",\"written\":true,\"device\":" + std::to_string(written.device) +
                ",\"inode\":" + std::to_string(written.inode) +
                ",\"length\":" + std::to_string(written.size) + ",\"mtime_ns\":" +
                std::to_string(written.mtime_sec * 1000000000 + written.mtime_nsec) + "}\n");
  // Not synced on its own: it goes with the next sync. A power cut that takes the line but
  // not the rename leaves a file at the target that the undo does not know for the one
  // written, and leaves: nothing is lost, one file stays.
}

void JournalWriter::MemberOutcome(std::size_t index, std::size_t number, PlaceOutcome outcome,
                                  const std::vector<std::string>& made) {
  if (!file_) return;
  const std::string_view word =
      outcome == PlaceOutcome::kMoved ? kExtractedOutcome : OutcomeWord(outcome);
  line_ = "{\"file\":" + std::to_string(index) + ",\"member\":" + std::to_string(number) +
          ",\"outcome\":\"" + std::string(word) + "\"";
  if (!made.empty()) line_ += ",\"folders\":" + JsonStrings(made);
  line_ += "}\n";
  file_->Append(line_);
}

void JournalWriter::Close() {
  coming_.clear();
  members_coming_.clear();
  if (!file_) return;
  WithdrawBefore(kAll);
  WithdrawMembersBefore(kAll);
  file_->Close();
}

}  // namespace morvelin
