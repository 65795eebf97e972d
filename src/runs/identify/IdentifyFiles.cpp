#include "runs/identify/IdentifyFiles.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/Extraction.h"
#include "core/IdentIndex.h"
#include "core/MemberNames.h"
#include "core/RecordLine.h"
#include "core/Scanner.h"
#include "platform/Error.h"
#include "platform/ExtractedFile.h"
#include "platform/FileSystem.h"
#include "platform/PathIdentity.h"
#include "platform/Process.h"
#include "runs/fingerprints/DirectCrcSource.h"
#include "runs/frame/FileTurns.h"
#include "runs/frame/ListFiles.h"
#include "runs/frame/RunFrame.h"
#include "runs/frame/RunHost.h"
#include "runs/frame/RunTexts.h"
#include "runs/identify/ArchiveMembers.h"
#include "runs/identify/MemberStager.h"
#include "runs/journal/Journal.h"

namespace morvelin {

namespace {

// Whether the name at KeyList position is UTF-8 rather than cp1251 (PlacementTarget).
bool NameIsUtf8(const IdentIndex& index, std::size_t position) {
  return index.NameEncodingOf(index.RecordAtKey(position)) == NameEncoding::kUtf8;
}

// The record whose name the file gets: the one found, or the user's pick among all records
// of the key when several names are offered.
// asked, when given, is set when the chooser was shown.
std::size_t ChooseRecord(RunHost& host, const IdentIndex& index, const std::string& key,
                         std::size_t found, const std::string& path, bool* asked = nullptr) {
  host.ChooserClear();
  host.ChooserSetFilePath(path);
  for (const std::size_t j : index.SameKeyPositions(key, found))
    host.ChooserAdd(index.NativeName(index.RecordAtKey(j)), static_cast<int>(j));
  const int count = host.ChooserCount();
  if (count < 2) return found;
  if (asked != nullptr) *asked = true;
  host.ChooserShowModal();
  const int choice = host.ChooserChoice();
  if (choice < 0 || choice >= count) return found;
  const int tag = host.ChooserTag(choice);
  // The tags are the positions added above; anything else is not a record of this key.
  if (tag < 0 || static_cast<std::size_t>(tag) >= index.RecordCount()) return found;
  return static_cast<std::size_t>(tag);
}

// The length beside file i's CRC-32 in its key: that of the very content read, where the
// read tells it. A file replaced between the listing and its read by content of another
// length is looked up as what it holds, never as its CRC-32 beside the listed length of the
// file it replaced: a pair that describes no file, which a record could still carry.
std::string KeySize(const FoundFiles& found, std::size_t i, const FileCrc& crc) {
  return crc.identity ? SizeText(crc.identity->size) : found.Sizes[i];
}

// What the run says of a placement. A file that stays although nothing stands at its target
// is told with the system's reason; the window passes over a folder it could not make in
// silence, and a host that says more names it as the move it kept from happening.
void ShowOutcome(RunHost& host, PlaceOutcome outcome, const std::string& source,
                 const std::string& target, const std::string& reason) {
  switch (outcome) {
    case PlaceOutcome::kExists:
      host.ShowMessage(PlaceMessage(outcome, source, target));
      break;
    case PlaceOutcome::kFailed:
      host.ShowFailure(PlaceMessage(outcome, source, target), reason, true);
      break;
    case PlaceOutcome::kNoFolder:
      host.ShowFailure(PlaceMessage(PlaceOutcome::kFailed, source, target), reason, false);
      break;
    case PlaceOutcome::kMoved:
    case PlaceOutcome::kWouldMove:
    case PlaceOutcome::kNoTarget:
      break;
  }
}

// A path as a key for the file or folder it names: "/" repeated, "." pieces and a final "/"
// lead to the same place as without them.
std::string PlaceKey(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(at, end - at);
    if (at == 0 && piece.empty()) key += '/';  // an absolute path
    if (!piece.empty() && piece != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key += piece;
    }
    at = end + 1;
  }
  return key;
}

// The paths a dry run remembers, each kept as the listed file (and record) it is formed from
// and its hash, not as text: a run of many files keeps two such paths per file, and forms
// one again only to tell it from another of the same hash. A path that nothing forms again
// (an archive member's) is kept as text. A table of open addressing.
class FormedPaths {
 public:
  // form(file, record) gives the path the numbers stand for.
  explicit FormedPaths(std::function<std::string(std::uint32_t, std::uint32_t)> form)
      : form_(std::move(form)) {}

  bool contains(std::string_view path) const { return Slot(path, Hash(path)) != nullptr; }

  void insert(std::string_view path, std::size_t file, std::size_t record) {
    Insert(path, Narrow(file), Narrow(record), kFormed);
  }
  void insert_text(std::string_view path) {
    if (contains(path)) return;
    texts_.emplace_back(path);
    Insert(path, Narrow(texts_.size() - 1), 0, kText);
  }

  void erase(std::string_view path) {
    if (Entry* slot = const_cast<Entry*>(Slot(path, Hash(path)))) slot->state = kErased;
  }

 private:
  enum State : std::uint8_t { kEmpty, kFormed, kText, kErased };
  struct Entry {
    std::uint32_t hash;
    std::uint32_t file;  // kText: the place in texts_
    std::uint32_t record;
    State state;
  };

  static std::uint32_t Hash(std::string_view path) {
    std::uint64_t h = 0xcbf29ce484222325u;  // FNV-1a, folded
    for (char c : path) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }
  static std::uint32_t Narrow(std::size_t n) {
    // A listing or an index of four thousand million entries would not fit in memory.
    if (n > 0xFFFFFFFFu) throw std::length_error("dry run: too many files");
    return static_cast<std::uint32_t>(n);
  }
  bool Holds(const Entry& e, std::string_view path) const {
    if (e.state == kText) return texts_[e.file] == path;
    return e.state == kFormed && form_(e.file, e.record) == path;
  }

  const Entry* Slot(std::string_view path, std::uint32_t hash) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask; slots_[at].state != kEmpty; at = (at + 1) & mask) {
      const Entry& e = slots_[at];
      if (e.hash == hash && Holds(e, path)) return &e;
    }
    return nullptr;
  }

  void Insert(std::string_view path, std::uint32_t file, std::uint32_t record, State state) {
    const std::uint32_t hash = Hash(path);
    if (Slot(path, hash) != nullptr) return;
    if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].state == kFormed || slots_[at].state == kText) at = (at + 1) & mask;
    if (slots_[at].state == kEmpty) ++used_;
    slots_[at] = {hash, file, record, state};
  }

  void Grow() {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), Entry{0, 0, 0, kEmpty});
    used_ = 0;
    const std::size_t mask = slots_.size() - 1;
    for (const Entry& e : old) {
      if (e.state != kFormed && e.state != kText) continue;
      std::size_t at = e.hash & mask;
      while (slots_[at].state != kEmpty) at = (at + 1) & mask;
      slots_[at] = e;
      ++used_;
    }
  }

  std::function<std::string(std::uint32_t, std::uint32_t)> form_;
  std::vector<Entry> slots_;
  std::size_t used_ = 0;  // slots not empty (erased ones included)
  std::vector<std::string> texts_;
};

// What a dry run knows of the moves it has passed as possible: a real run makes them, and the
// files after them meet the result. PlaceFile looks at the destination as it stands, so the
// run corrects its answer for the moves before: a target one of them takes exists, one that
// a source of them leaves is free, a folder they make stands where a later file would go,
// and a file they put where a later file needs a folder keeps that folder from being made.
class DryRunPlan {
 public:
  DryRunPlan(const IdentifySettings& settings, const FoundFiles& found, const IdentIndex& index)
      : files_([&settings, &found, &index](std::uint32_t file, std::uint32_t record) {
          return PlaceKey(PlacementTarget(settings.destination_root, settings.placement_mode,
                                          index.NameAtKey(record), found.Paths[file]));
        }),
        vacated_(
            [&found](std::uint32_t file, std::uint32_t) { return PlaceKey(found.Paths[file]); }) {}

  // The outcome and reason the real run would give, from PlaceFile's dry answer.
  PlaceOutcome Foresee(const std::string& target, PlaceOutcome outcome, std::string& reason) const {
    const std::string key = PlaceKey(target);
    if (outcome == PlaceOutcome::kExists && vacated_.contains(key))
      outcome = PlaceOutcome::kWouldMove;
    if (outcome != PlaceOutcome::kWouldMove) return outcome;
    if (files_.contains(key)) return PlaceOutcome::kExists;
    if (folders_.contains(key)) {
      reason = SystemReason(EEXIST);  // a move never replaces a folder
      return PlaceOutcome::kFailed;
    }
    for (std::size_t slash = key.find('/', 1); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      if (files_.contains(std::string_view(key).substr(0, slash))) {
        reason = NoFolderReason(ENOTDIR);
        return PlaceOutcome::kNoFolder;
      }
    }
    return outcome;
  }

  // File file of the listing would move to target, the target record gives it.
  void WouldMove(std::size_t file, std::size_t record, const std::string& source,
                 const std::string& target) {
    const std::string key = PlaceKey(target);
    files_.insert(key, file, record);
    Took(key);
    const std::string gone = PlaceKey(source);
    vacated_.insert(gone, file, 0);
    files_.erase(gone);
  }
  // An archive's member would be extracted to target; source is its name as shown.
  void WouldExtract(const std::string& source, const std::string& target) {
    const std::string key = PlaceKey(target);
    files_.insert_text(key);
    Took(key);
    const std::string gone = PlaceKey(source);
    vacated_.insert_text(gone);
    files_.erase(gone);
  }

 private:
  // key, a target now taken, is no longer free, and its folders stand.
  void Took(const std::string& key) {
    vacated_.erase(key);
    for (std::size_t slash = key.find('/', 1); slash != std::string::npos;
         slash = key.find('/', slash + 1))
      folders_.insert(key.substr(0, slash));
  }

  FormedPaths files_;                        // the targets of the moves so far
  std::unordered_set<std::string> folders_;  // the folders those targets lie in, at any depth
  FormedPaths vacated_;                      // the sources of those moves, not taken since
};

// A source that reads each file at its turn and nothing ahead (one job) leaves the journal
// a sync per moved file, the disk's wait in every turn. A run that journals its moves reads
// the next files itself then, on its own thread, a window of them ahead of its turn, so that
// their intents go into the journal in groups of one sync, as the workers' do. At its turn a
// file read ahead gives what was read only while its name still leads to that very file,
// unchanged (one stat); it is read again otherwise, and a file whose reading ahead failed is
// read at its turn too, so Get gives, or raises, what the source itself gives at that moment.
class ReadAheadHere final : public CrcSource {
 public:
  static constexpr std::size_t kWindow = 256;

  explicit ReadAheadHere(CrcSource& inner) : inner_(inner) {}

  void Start(const FoundFiles& files, const std::vector<bool>& needed) override {
    files_ = &files;
    needed_ = &needed;
    for (Slot& slot : read_) slot.held = false;
    turn_ = 0;
    looked_ = false;
    inner_.Start(files, needed);
  }

  FileCrc Get(std::size_t index) override {
    turn_ = std::max(turn_, index + 1);
    looked_ = false;
    Slot& slot = SlotOf(index);
    if (slot.held && slot.index == index) {
      slot.held = false;
      if (slot.crc) {
        files_->PathInto(index, path_);
        if (IdentityAtPath(path_) == slot.crc->identity) {
          looked_ = true;
          looked_index_ = index;
          return *slot.crc;
        }
      }
    }
    return inner_.Get(index);
  }

  bool LookedAtTurn(std::size_t index) const override {
    return looked_ ? looked_index_ == index : inner_.LookedAtTurn(index);
  }

  std::optional<FileCrc> ReadyAhead(std::size_t index) override {
    if (files_ == nullptr || index < turn_ || index >= turn_ + kWindow ||
        index >= needed_->size() || !(*needed_)[index])
      return std::nullopt;
    // The window's files each have a slot of their own: index modulo the window.
    Slot& slot = SlotOf(index);
    if (slot.held && slot.index == index) return slot.crc;
    std::optional<FileCrc> crc;
    try {
      files_->PathInto(index, path_);
      crc = FileCrc32(path_);
    } catch (...) {
      // Whatever the reading raises is raised at the file's turn, when it is read again.
    }
    if (crc && (crc->error != 0 || !crc->identity)) crc.reset();
    // What the reading ahead gave, a failure too: a file is read ahead once.
    slot = {index, true, crc};
    return crc;
  }

 private:
  struct Slot {
    std::size_t index = 0;
    bool held = false;
    std::optional<FileCrc> crc;
  };
  Slot& SlotOf(std::size_t index) { return read_[index % kWindow]; }

  CrcSource& inner_;
  const FoundFiles* files_ = nullptr;
  const std::vector<bool>* needed_ = nullptr;
  std::size_t turn_ = 0;  // every file below it has had its turn
  bool looked_ = false;   // the last Get gave what was read ahead, after a look at its turn
  std::size_t looked_index_ = 0;
  std::array<Slot, kWindow> read_{};
  std::string path_;  // the path of the file read, its room used again
};

// The intents of the files after the one in hand whose targets are known before their turns:
// their fingerprints are read ahead already, and no choice is left to the user. They are
// handed to the journal, which writes them in groups of one sync each; the look stops at the
// first file whose fingerprint is not at hand, or that the chooser would ask about, and the
// next look, at the next file's turn, goes on from there. At each of those files' turns the
// run decides afresh, as for any file, and the journal compares.
class IntentsAhead {
 public:
  IntentsAhead(const IdentifySettings& settings, const FoundFiles& found,
               const std::vector<bool>& needed, const IdentIndex& index, CrcSource& crcs,
               RunJournal& journal)
      : settings_(settings),
        found_(found),
        needed_(needed),
        index_(index),
        crcs_(crcs),
        journal_(journal) {}

  // Before file i's intent: the files after it read since the last look.
  void Before(std::size_t i) {
    for (next_ = std::max(next_, i + 1); next_ < needed_.size(); ++next_)
      if (!WriteOne(next_)) return;
  }

  // What the look ahead found for file i: the index's answer to its key, and the target
  // that answer's record gives. It stands at the turn while the key there is the one looked
  // up (the CRC-32 and KeySize); a file read again with another content is looked up afresh.
  // The files before i are forgotten.
  struct Known {
    std::size_t index;
    std::uint32_t crc;
    std::string size;
    IdentIndex::FindResult hit;
    std::string target;
  };
  // size: KeySize of what the turn read.
  Known* Take(std::size_t i, const FileCrc& crc, const std::string& size) {
    while (!known_.empty() && known_.front().index < i) known_.pop_front();
    if (known_.empty() || known_.front().index != i) return nullptr;
    Known& k = known_.front();
    return crc.error == 0 && k.crc == crc.crc && k.size == size ? &k : nullptr;
  }

 private:
  // False when file j's target cannot be known yet.
  bool WriteOne(std::size_t j) {
    if (!needed_[j]) return true;
    const std::optional<FileCrc> crc = crcs_.ReadyAhead(j);
    if (!crc) return false;
    std::string size = KeySize(found_, j, *crc);
    const std::string key = RecordKey(CrcText(crc->crc), size);
    const IdentIndex::FindResult hit = index_.FindKey(key);
    if (!hit.found) {
      known_.push_back({j, crc->crc, std::move(size), hit, {}});
      return true;
    }
    if (settings_.offer_several_names && index_.KeyShared(key, hit.position)) return false;
    found_.PathInto(j, path_);
    std::string target =
        PlacementTarget(settings_.destination_root, settings_.placement_mode,
                        index_.NameAtKey(hit.position), path_, NameIsUtf8(index_, hit.position));
    if (!target.empty()) journal_.IntentAhead(j, path_, target, size, *crc);
    known_.push_back({j, crc->crc, std::move(size), hit, std::move(target)});
    return true;
  }

  const IdentifySettings& settings_;
  const FoundFiles& found_;
  const std::vector<bool>& needed_;
  const IdentIndex& index_;
  CrcSource& crcs_;
  RunJournal& journal_;
  std::size_t next_ = 0;     // every file before it has been looked at
  std::deque<Known> known_;  // in list order
  std::string path_;         // the path of the file in hand, its room used again
};

// What the run says of a member's extraction: as of a file's placement, but a member that
// stays is named by its display name as one that could not be extracted.
void ShowMemberOutcome(RunHost& host, PlaceOutcome outcome, const std::string& source,
                       const std::string& target, const std::string& reason) {
  switch (outcome) {
    case PlaceOutcome::kExists:
      host.ShowMessage(PlaceMessage(outcome, source, target));
      break;
    case PlaceOutcome::kFailed:
      host.ShowFailure(std::string(kMemberFailedMessage) + source, reason, true);
      break;
    case PlaceOutcome::kNoFolder:
      host.ShowFailure(std::string(kMemberFailedMessage) + source, reason, false);
      break;
    case PlaceOutcome::kMoved:
    case PlaceOutcome::kWouldMove:
    case PlaceOutcome::kNoTarget:
      break;
  }
}

// The files of one listing, each at its turn in list order, and what becomes of them.
class FileTurns final : private MemberVisitor {
 public:
  FileTurns(const IdentifySettings& settings, RunHost& host, const IdentifyOptions& options,
            const FoundFiles& found, const std::vector<bool>& needed, const IdentIndex& index,
            CrcSource& crcs)
      : settings_(settings),
        host_(host),
        options_(options),
        found_(found),
        needed_(needed),
        index_(index),
        crcs_(crcs),
        journal_(options.dry_run ? nullptr : options.journal),
        plan_(settings, found, index) {
    if (journal_) ahead_.emplace(settings, found, needed, index, crcs, *journal_);
    // A dry run writes nothing, ahead or not.
    if (settings.look_in_archives && !options.dry_run) {
      stager_.emplace(options.extraction_threads);
      const std::size_t budget = OpenFileLimit() / 2;
      held_ahead_ = std::min(kHeldAhead, budget > 48 ? budget - 32 : 16);
      group_members_ = std::min(kGroupMembers, held_ahead_ * 2 / 3);
      // Beside the members held ahead, out of the other half.
      members_per_sync_ = std::clamp<std::size_t>(budget / 4, 1, kMembersPerSync);
    }
  }

  // File i's turn, once the status line shows it.
  void operator()(std::size_t i) {
    Turn(i);
    if (journal_) journal_->Passed(i);
  }

 private:
  void Turn(std::size_t i) {
    found_.PathInto(i, path_);
    const std::string& path = path_;
    // The members first: the archive itself may be recorded and move away at its own turn.
    if (settings_.look_in_archives) {
      archive_index_ = i;
      temporaries_ahead_.clear();
      if (stager_) StageAhead(i);
      stage_ = stager_ ? stager_->Take(i) : nullptr;
      (void)LookIntoArchive(path, index_, *this, stage_);
      FinishMembers();
      stage_ = nullptr;
      if (stager_) stager_->Release(i);
    }
    if (!needed_[i]) return;

    const FileCrc crc = crcs_.Get(i);
    if (options_.observer) options_.observer->Fingerprinted(i, crc);
    if (crc.error != 0) {
      host_.ShowFailure(std::string(kCrcErrorMessage) + path, ReadErrorReason(crc), true);
      return;
    }
    // The look ahead at this file looked up the same key: its answer stands.
    const std::string size = KeySize(found_, i, crc);
    IntentsAhead::Known* known = ahead_ ? ahead_->Take(i, crc, size) : nullptr;
    std::string key;
    if (!known || settings_.offer_several_names) key = RecordKey(CrcText(crc.crc), size);
    const IdentIndex::FindResult hit = known ? known->hit : index_.FindKey(key);
    if (!hit.found) return;
    std::size_t p = hit.position;
    // The source's look at the turn found the file as it was read; nothing that waits (the
    // user's choice, the disk) may come between that look and a move that takes it for its
    // own.
    bool seen = crcs_.LookedAtTurn(i);
    if (settings_.offer_several_names) {
      bool asked = false;
      p = ChooseRecord(host_, index_, key, p, path, &asked);
      seen = seen && !asked;
    }

    const std::string target =
        known && p == hit.position
            ? std::move(known->target)
            : PlacementTarget(settings_.destination_root, settings_.placement_mode,
                              index_.NameAtKey(p), path, NameIsUtf8(index_, p));
    if (target.empty()) {
      if (options_.observer)
        options_.observer->Identified(i, path, target, PlaceOutcome::kNoTarget, {});
      return;
    }
    Place(i, p, crc, size, target, seen);
  }

  // p: the KeyList position of the record that gives the target. size: the length in the
  // file's key (KeySize). seen: the file was looked at just now and found as it was read, and
  // nothing was waited for since.
  void Place(std::size_t i, std::size_t p, const FileCrc& crc, const std::string& size,
             const std::string& target, bool seen) {
    const std::string& path = path_;
    // The move checks that the file is still the one read: a file put under its name since,
    // or written to, is not the file this record names. The look at the turn serves the move
    // only while the journal took the intent without waiting for the disk.
    if (journal_) {
      ahead_->Before(i);
      journal_->Intent(i, path, target, size, crc);
      seen = seen && journal_->IntentReturnedAtOnce();
    }
    std::string reason;
    PlaceOutcome outcome =
        PlaceFile(path, target, options_.dry_run, crc.identity, &placements_, &reason, seen);
    if (journal_) journal_->Outcome(i, outcome, placements_.TakeCreatedFolders());
    // A dry run moves nothing, so a target checks free for every file bound for it; the real
    // run finds it taken by the first of them that moves there, and the dry run says what
    // that run would. Only a file that would move changes what the next ones find: one that
    // would stay (its folder cannot be made) leaves its target free, as in the real run.
    if (options_.dry_run) {
      outcome = plan_.Foresee(target, outcome, reason);
      if (outcome == PlaceOutcome::kWouldMove) plan_.WouldMove(i, p, path, target);
    }
    ShowOutcome(host_, outcome, path, target, reason);
    if (options_.observer) options_.observer->Identified(i, path, target, outcome, reason);
  }

  // The target a member's record gives it ("" for none), the chooser not asked.
  std::string MemberTarget(const FoundMember& member, std::size_t position) const {
    const std::string file_name = MemberFileName(member.name);
    if (file_name.empty()) return {};
    return PlacementTarget(settings_.destination_root, settings_.placement_mode,
                           index_.NameAtKey(position), file_name, NameIsUtf8(index_, position));
  }

  MemberIntentInfo IntentOf(const FoundMember& member, const std::string& target,
                            const std::string& temporary) const {
    return IntentOf(archive_index_, member, target, temporary);
  }
  MemberIntentInfo IntentOf(std::size_t archive_index, const FoundMember& member,
                            const std::string& target, const std::string& temporary) const {
    const std::string& archive = found_.Paths[archive_index];
    MemberIntentInfo intent;
    intent.index = archive_index;
    intent.number = member.number;
    intent.archive = archive;
    intent.member = member.name;
    intent.source = MemberDisplayName(archive, member.name);
    intent.target = target;
    intent.temporary = temporary;
    intent.size = member.facts.size;
    intent.crc = member.facts.crc;
    return intent;
  }

  // The members written ahead, in groups, and where: a zip's members whose targets need no
  // choice, in the target's folder when it exists, else in the nearest folder above it up
  // to the destination: no folder below the destination is made before its member's turn,
  // and a rename brings the file into the folder made then. Up to kGroupMembers wait ahead of
  // the turns at a time, each group as one sync of the journal and one of the files.
  static constexpr std::size_t kGroupMembers = 256;
  static constexpr std::size_t kFirstGroup = 32;
  // Members written ahead and not taken yet at most when the next group is planned.
  static constexpr std::size_t kHeldAhead = 384;
  // Each member written ahead holds its file open until its turn: with a lower limit on open
  // files than the usual 1024, fewer wait, so that the archives and the rest still open.
  std::size_t held_ahead_ = kHeldAhead, group_members_ = kGroupMembers;
  // Files looked at for members at most, per group.
  static constexpr std::size_t kFilesPerGroup = 1024;

  std::string StagingFolder(const std::string& target) const {
    const std::string& root = settings_.destination_root;
    std::size_t end = target.rfind('/');
    while (end != std::string::npos && end >= root.size()) {
      const std::string folder = target.substr(0, end);
      if (FolderExists(folder)) return folder;
      if (end == root.size()) break;
      end = target.rfind('/', end - 1);
    }
    return {};
  }

  // StagedOnTargetFileSystem, once per target folder and folder written into.
  bool OnTargetFileSystem(StagedContent& staged, const std::string& target) {
    const std::string& temporary = staged.Member().temporary;
    const std::string key =
        target.substr(0, target.rfind('/')) + '\0' + temporary.substr(0, temporary.rfind('/'));
    const auto known = same_file_system_.find(key);
    if (known != same_file_system_.end()) return known->second;
    const bool same = StagedOnTargetFileSystem(staged.Member().written.pending, target);
    same_file_system_.emplace(key, same);
    return same;
  }

  void StageAhead(std::size_t i) {
    HandWhenDurable(i);
    // The first group small, so that the first turns wait for little, and the next planned
    // at once, its intents on their way to the disk while the first group's turns go on.
    while (!planned_ && stager_->MembersHeld() < held_ahead_ && PlanGroup(i)) HandWhenDurable(i);
  }

  // False when nothing more was found to be written ahead.
  bool PlanGroup(std::size_t i) {
    const std::size_t group_members =
        std::min(scanned_to_ == 0 ? kFirstGroup : kGroupMembers, group_members_);
    std::vector<MemberStager::Archive> group;
    std::map<std::string, std::string> folders;  // target's folder: where its members go
    std::size_t members = 0;
    const std::size_t count = found_.Count();
    std::size_t j = std::max(i, scanned_to_);
    const std::size_t last = std::min(count, j + kFilesPerGroup);
    std::vector<ZipHit> hits;
    for (; j < last && members < group_members; ++j) {
      std::optional<ZipStage> stage = ReadZipStage(found_.Paths[j], index_, hits);
      if (!stage) continue;
      // An archive that would overflow a group holding members already opens the next group
      // instead: one split between two would have the rest of its members written at its
      // turn, on the run's thread, which then waits for their syncs.
      if (members > 0 && members + hits.size() >= group_members) break;
      for (const ZipHit& h : hits) {
        // The files held open stay few: the rest of a large archive goes at its turn.
        if (members + stage->members.size() >= group_members) break;
        const std::string key =
            RecordKey(CrcText(h.member.facts.crc), SizeText(h.member.facts.size));
        if (settings_.offer_several_names && index_.KeyShared(key, h.position)) continue;
        const std::string target = MemberTarget(h.member, h.position);
        if (target.empty()) continue;
        const std::string target_folder = target.substr(0, target.rfind('/'));
        auto at = folders.find(target_folder);
        if (at == folders.end()) {
          std::string staging = StagingFolder(target);
          // A destination that does not exist yet is made now, as the first member's turn
          // would make it, and told with the folders that turn makes (PlacementRun).
          if (staging.empty() && !root_tried_) {
            root_tried_ = true;
            int error = 0;
            if (MakeFolders(settings_.destination_root, placements_.CreatedFolders(), &error))
              staging = StagingFolder(target);
          }
          at = folders.emplace(target_folder, std::move(staging)).first;
        }
        if (at->second.empty()) continue;
        StagedMember staged;
        staged.number = h.member.number;
        staged.target = target;
        staged.temporary = ExtractionTemporaryName(at->second + "/");
        if (journal_) journal_->MemberIntentAhead(IntentOf(j, h.member, target, staged.temporary));
        stage->members.push_back(std::move(staged));
      }
      if (stage->members.empty()) continue;
      members += stage->members.size();
      group.push_back({j, found_.Paths[j], std::move(*stage)});
    }
    // Each file is looked at ahead once, whatever it gave.
    scanned_to_ = std::max(scanned_to_, j);
    if (group.empty()) return false;
    planned_ = std::move(group);
    return true;
  }

  // The group planned is handed to the workers once its intents are durable, which the run
  // waits for only at the turn of its first archive: before, the disk takes them while the
  // run goes on. Their files are made only then.
  void HandWhenDurable(std::size_t i) {
    if (!planned_) return;
    if (journal_) {
      if (planned_->front().index <= i) {
        journal_->MemberIntentsDurable();
      } else if (!journal_->MemberIntentsDurableSoon()) {
        return;
      }
    }
    std::vector<MemberStager::Archive> group = std::move(*planned_);
    planned_.reset();
    stager_->Hand(std::move(group));
  }

  // A zip's members whose targets need no choice go into the journal together.
  void Ahead(const FoundMember& member, std::size_t position) override {
    if (!journal_) return;
    const std::string key = RecordKey(CrcText(member.facts.crc), SizeText(member.facts.size));
    if (settings_.offer_several_names && index_.KeyShared(key, position)) return;
    const std::string target = MemberTarget(member, position);
    if (target.empty()) return;
    // One written ahead keeps the hidden name its intent gave it, in the journal already.
    if (const StagedMember* staged = stage_ ? stage_->Find(member.number) : nullptr;
        staged && staged->written.pending.Valid() && staged->target == target) {
      temporaries_ahead_[member.number] = {target, staged->temporary};
      return;
    }
    const std::string temporary = ExtractionTemporaryName(target);
    temporaries_ahead_[member.number] = {target, temporary};
    journal_->MemberIntentAhead(IntentOf(member, target, temporary));
  }

  // A member whose key the index holds: chosen, placed and told as a file is, but extracted.
  void Matched(const FoundMember& member, std::size_t position, MemberContent& content) override {
    const std::string& archive = found_.Paths[archive_index_];
    const std::string source = MemberDisplayName(archive, member.name);
    const std::string key = RecordKey(CrcText(member.facts.crc), SizeText(member.facts.size));
    std::size_t p = position;
    if (settings_.offer_several_names) {
      // What the members before became is told before the user is asked about this one.
      FinishMembers();
      p = ChooseRecord(host_, index_, key, p, source);
    }
    const std::string target = MemberTarget(member, p);
    if (target.empty()) {
      // Told in its place among the members waiting.
      waiting_.push_back({member, source, target, PlaceOutcome::kNoTarget, {}, {}, {}});
      return;
    }
    // Written ahead for this very target: taken over where a rename can bring it there;
    // otherwise it goes now, before the intent that replaces its own.
    StagedContent* staged = options_.dry_run ? nullptr : dynamic_cast<StagedContent*>(&content);
    if (staged && (staged->Member().target != target || !OnTargetFileSystem(*staged, target))) {
      staged->Member().written = ExtractionWritten();
      staged = nullptr;
      temporaries_ahead_.erase(member.number);
    }
    // The hidden name its intent written ahead names, when that intent still holds.
    const auto ahead = temporaries_ahead_.find(member.number);
    const std::string temporary = ahead != temporaries_ahead_.end() && ahead->second.first == target
                                      ? ahead->second.second
                                      : ExtractionTemporaryName(target);
    if (journal_) journal_->MemberIntent(IntentOf(member, target, temporary));
    if (staged) {
      ExtractionWritten adopted =
          AdoptStaged(std::move(staged->Member().written.pending), target, &placements_);
      waiting_.push_back({member, source, target, adopted.outcome, std::move(adopted.reason),
                          placements_.TakeCreatedFolders(), std::move(adopted.pending)});
      if (waiting_.size() >= members_per_sync_) FinishMembers();
      return;
    }
    if (options_.dry_run) {
      std::string reason;
      PlaceOutcome outcome =
          PlaceExtracted(content, member.facts, target, temporary, true, &placements_, &reason);
      outcome = plan_.Foresee(target, outcome, reason);
      if (outcome == PlaceOutcome::kWouldMove) plan_.WouldExtract(source, target);
      TellMember({member, source, target, outcome, reason, {}, {}});
      return;
    }
    // Written now, finished with the next members of the archive: their syncs meet.
    ExtractionWritten written =
        WriteExtracted(content, member.facts, target, temporary, &placements_);
    waiting_.push_back({member, source, target, written.outcome, std::move(written.reason),
                        placements_.TakeCreatedFolders(), std::move(written.pending)});
    if (waiting_.size() >= members_per_sync_) FinishMembers();
  }

  // A member written and waiting for its sync and name, or one that stays already; in order.
  struct WaitingMember {
    FoundMember member;
    std::string source, target;
    PlaceOutcome outcome;
    std::string reason;
    std::vector<std::string> made;
    PendingExtraction pending;
  };
  // Members written ahead of their syncs at most, so that few descriptors are held.
  static constexpr std::size_t kMembersPerSync = 64;
  std::size_t members_per_sync_ = kMembersPerSync;

  // Syncs and names the waiting members, each in turn, and tells what became of each.
  void FinishMembers() {
    // Every sync first: the renames after them start no commit the next sync waits for.
    // On the stager's workers at once, whose syncs share the device's flushes.
    const auto sync = [this](std::size_t k) {
      WaitingMember& w = waiting_[k];
      if (w.pending.Valid() && !SyncExtracted(w.pending, &w.reason)) {
        w.outcome = PlaceOutcome::kFailed;
        w.pending = PendingExtraction();
      }
    };
    if (stager_) {
      stager_->ForEach(waiting_.size(), sync);
    } else {
      for (std::size_t k = 0; k < waiting_.size(); ++k) sync(k);
    }
    for (WaitingMember& w : waiting_) {
      if (w.pending.Valid()) {
        w.outcome = NameExtracted(w.pending, &w.reason, [&](const FileIdentity& identity) {
          if (journal_) journal_->MemberWritten(archive_index_, w.member.number, identity);
        });
      }
      TellMember(w);
    }
    waiting_.clear();
  }

  void TellMember(const WaitingMember& w) {
    const std::string& archive = found_.Paths[archive_index_];
    if (journal_) journal_->MemberOutcome(archive_index_, w.member.number, w.outcome, w.made);
    ShowMemberOutcome(host_, w.outcome, w.source, w.target, w.reason);
    if (options_.observer)
      options_.observer->IdentifiedMember(archive_index_, archive, w.member.name, w.source,
                                          w.target, w.outcome, w.reason);
  }

  void Problem(std::string_view message, std::string_view reason) override {
    FinishMembers();
    host_.ShowFailure(message, reason, true);
    if (options_.observer) options_.observer->ArchiveProblem();
  }

  const IdentifySettings& settings_;
  RunHost& host_;
  const IdentifyOptions& options_;
  const FoundFiles& found_;
  const std::vector<bool>& needed_;
  const IdentIndex& index_;
  CrcSource& crcs_;
  RunJournal* journal_;
  std::size_t archive_index_ = 0;  // the file whose members are being looked at
  std::string path_;               // the path of the file in hand, its room used again
  // The target and hidden name of each member whose intent went ahead, by its number.
  std::map<std::size_t, std::pair<std::string, std::string>> temporaries_ahead_;
  std::vector<WaitingMember> waiting_;
  std::optional<IntentsAhead> ahead_;
  std::optional<MemberStager> stager_;
  // A group whose intents are in the journal (or on their way) and not durable yet.
  std::optional<std::vector<MemberStager::Archive>> planned_;
  std::size_t scanned_to_ = 0;  // the files before it have been looked at ahead
  std::unordered_map<std::string, bool> same_file_system_;
  bool root_tried_ = false;    // the destination made ahead, or tried
  ZipStage* stage_ = nullptr;  // the archive in hand's, written ahead
  PlacementRun placements_;
  DryRunPlan plan_;
};

// The run inside its frame. Its lists and index are gone when it returns or throws, before
// the frame gives the notebook back.
void IdentifyInFrame(const IdentifySettings& settings, RunHost& host,
                     const IdentifyOptions& options) {
  FoundFiles found;
  IdentIndex index;

  const std::string folder_text = settings.input_folder + "/";
  ListFiles(folder_text, "*.*", settings.include_subfolders, found, host, options.listing_threads);
  if (options.observer) options.observer->Listed(found);

  host.PhaseBegins(RunPhase::kLoadingDatabases);
  host.ShowStatus(kLoadingStatus);
  index = LoadIdentIndex(settings.database_files, settings.database_encoding);
  host.DatabasesRead(index.Databases());

  const std::size_t count = found.Count();
  std::vector<bool> needed(count);
  for (std::size_t i = 0; i < count; ++i) needed[i] = index.HasSize(found.Sizes[i]);
  DirectCrcSource direct;
  CrcSource& given = options.crc_source ? *options.crc_source : direct;
  std::optional<ReadAheadHere> here;
  if (options.journal != nullptr && !options.dry_run && dynamic_cast<DirectCrcSource*>(&given))
    here.emplace(given);
  CrcSource& crcs = here ? static_cast<CrcSource&>(*here) : given;
  FileTurns turns(settings, host, options, found, needed, index, crcs);
  TakeFileTurns(host, found, needed, {}, crcs, {}, turns);
}

}  // namespace

unsigned ExtractionThreads(const RunThreads& threads) {
  if (threads.fingerprint <= 1) return 1;
  // Syncs from several threads at once share the device's flushes (MemberStager::SyncAll):
  // eight of them, even where fewer inflate.
  return std::max({threads.fingerprint, threads.listing, 8u});
}

void IdentifyFiles(const IdentifySettings& settings, RunHost& host,
                   const IdentifyOptions& options) {
  // The members written ahead hold hundreds of files open, from several threads.
  if (settings.look_in_archives && !options.dry_run) ReserveOpenFiles(OpenFileLimit());
  RunFrame frame(host);
  frame.Begin();
  IdentifyInFrame(settings, host, options);
  frame.Finish();
}

}  // namespace morvelin
