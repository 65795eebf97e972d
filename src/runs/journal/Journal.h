#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRC32.h"
#include "core/Placement.h"

namespace morvelin {

class JournalFile;
struct IdentifySettings;

// A member of the archive at listing place index, number its place in the archive (from 1),
// to be extracted to target, written first under temporary beside it.
struct MemberIntentInfo {
  std::size_t index = 0;
  std::size_t number = 0;
  std::string archive, member, source, target, temporary;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// What an identification run tells its journal about each identified file that has a target:
// first what is about to move where, then what happened. Write ahead: Intent has put its line
// in the journal when it returns, before the move begins, so a run stopped at any moment
// leaves a journal that an undo can act on.
//
// A run that already knows the targets of the next files (their fingerprints read ahead, no
// choice left to the user) may hand their intents over before their turns (IntentAhead), so
// that they share one sync with the intent in hand. At each such file's turn the run calls
// Intent as for any file; an intent written ahead and the same in every field is durable
// already, one that differs is replaced. An intent written ahead that its file's turn does not
// take up, or that the run never reaches, is withdrawn (Passed, and the end of the journal),
// so that no reader takes it for a move that may have happened.
class RunJournal {
 public:
  virtual ~RunJournal() = default;
  // index: the file's place in the run's listing; size: the length of the content read
  // (SizeText), as listed where the read gives no identity; crc: its fingerprint, with the
  // identity of the file that was read.
  virtual void Intent(std::size_t index, const std::string& source, const std::string& target,
                      std::string_view size, const FileCrc& crc) = 0;
  // made: the folders the placement made, outermost first.
  virtual void Outcome(std::size_t index, PlaceOutcome outcome,
                       const std::vector<std::string>& made) = 0;
  // The intent of a later file (index above the next Intent's), in list order: it goes into
  // the journal with the next Intent or a later one, and is durable when the Intent of its
  // own turn returns.
  virtual void IntentAhead(std::size_t /*index*/, const std::string& /*source*/,
                           const std::string& /*target*/, std::string_view /*size*/,
                           const FileCrc& /*crc*/) {}
  // Whether an intent of file index written ahead waits for its turn.
  virtual bool WroteAhead(std::size_t /*index*/) const { return false; }
  // Whether the last Intent returned without waiting for the disk: its line was durable
  // already. Where it did wait (false: by default), the file may have changed meanwhile, and
  // a look at it made before Intent does not stand for one after.
  virtual bool IntentReturnedAtOnce() const { return false; }
  // The run is done with every file up to index: the intents written ahead for them that no
  // Intent took up are withdrawn.
  virtual void Passed(std::size_t /*index*/) {}

  // A member of an archive about to be extracted (MemberIntentInfo). Durable when it returns,
  // as Intent; with the intents of the archive's next members handed over ahead, which share
  // its sync.
  virtual void MemberIntent(const MemberIntentInfo& /*intent*/) {}
  // The intent of a later member, of the archive in hand or of a later one, whose target is
  // known before its turn: it goes into the journal with the next MemberIntent, or with
  // MemberIntentsDurable. At its turn MemberIntent is called as for any member; one not taken
  // up by then is withdrawn (Passed, Close). One handed over again unchanged while it waits
  // in the journal changes nothing; changed, it withdraws the one written, whose hidden file
  // the run has removed by then.
  virtual void MemberIntentAhead(const MemberIntentInfo& /*intent*/) {}
  // Every intent handed over ahead is in the journal and durable when it returns: the
  // members of later archives may then be written ahead of their turns, under the hidden
  // names their intents give (an undo finds and removes what a run stopped then leaves).
  virtual void MemberIntentsDurable() {}
  // The same without waiting: whether every intent handed over ahead is durable now. Those
  // not in the journal yet go into it, their sync started, when no sync is under way.
  virtual bool MemberIntentsDurableSoon() { return true; }
  // The member's file is whole and durable under its temporary name, about to take the
  // target's: the file an undo may remove. Durable when it returns.
  virtual void MemberWritten(std::size_t /*index*/, std::size_t /*number*/,
                             const FileIdentity& /*written*/) {}
  // What the extraction came to (kMoved: the file is at its target); made as for Outcome.
  virtual void MemberOutcome(std::size_t /*index*/, std::size_t /*number*/,
                             PlaceOutcome /*outcome*/, const std::vector<std::string>& /*made*/) {}
};

// The journal of one run in the journal folder, one JSON object per line (README, "Undo and
// the run journal"). The file is made at the first Intent, named by the time this object was made,
// so a run that identifies nothing leaves no journal. Against a killed process each line is
// safe as it is written (JournalFile). Against a power cut, every line up to a file's intent
// is durable before its move begins: a move that reaches the disk without its intent leaves
// a file at its target that no journal names, and no undo can put back. Waiting for a group
// of intents is not safe for renames within one file system either: an unsynced rename goes
// to the disk with the next commit of its file system's log, which any other program's
// fsync there, or the file system's own timer (ext4 every 5 s, XFS every 30 s), brings about
// at any moment, while the journal's page may wait for its writeback much longer, on the
// same file system as on another (tests/faults/PowerCut_test.cpp). An outcome line goes to
// the disk with the next intent, and at Close. The sync costs about a quarter of a
// millisecond: a run that syncs before each of 20,000 small files takes several times as
// long (bench/groups/journal.sh), one that reads larger files hardly notices. The intents a
// run writes ahead share one sync, and go into the file, their sync started on the file's
// own thread, while the intents synced before still cover the turns to come: the run then
// moves those files while the disk takes the next group, and waits only at a turn whose
// intent is not durable yet. The withdrawals need no sync: a withdrawal lost to a power cut
// leaves an intent whose file is still at its source, which readers take for a file that
// did not move.
class JournalWriter final : public RunJournal {
 public:
  // The programs sync at every intent. More per sync is for the benchmark's comparison only:
  // a power cut can then leave moved files no journal names. Such groups also end a second
  // after their first line.
  static constexpr std::size_t kSyncEvery = 1;
  static constexpr std::chrono::milliseconds kSyncInterval{1000};

  // folder: where the journal goes (JournalFolderPath() for the real runs). Nothing is
  // made yet.
  JournalWriter(std::string folder, const IdentifySettings& settings,
                std::size_t intents_per_sync = kSyncEvery);
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;
  ~JournalWriter() override;

  // Throw Error (naming the journal) when the journal cannot be made, written or synced: the
  // run then ends before the file's move.
  void Intent(std::size_t index, const std::string& source, const std::string& target,
              std::string_view size, const FileCrc& crc) override;
  void Outcome(std::size_t index, PlaceOutcome outcome,
               const std::vector<std::string>& made) override;

  void IntentAhead(std::size_t index, const std::string& source, const std::string& target,
                   std::string_view size, const FileCrc& crc) override;
  bool WroteAhead(std::size_t index) const override;
  bool IntentReturnedAtOnce() const override { return at_once_; }
  void Passed(std::size_t index) override;

  void MemberIntent(const MemberIntentInfo& intent) override;
  void MemberIntentAhead(const MemberIntentInfo& intent) override;
  void MemberIntentsDurable() override;
  bool MemberIntentsDurableSoon() override;
  void MemberWritten(std::size_t index, std::size_t number, const FileIdentity& written) override;
  void MemberOutcome(std::size_t index, std::size_t number, PlaceOutcome outcome,
                     const std::vector<std::string>& made) override;

  // Withdraws the intents written ahead that wait still, makes every line durable and closes
  // the file. Throws Error when that fails.
  void Close();
  // The journal's path; "" while it has not been made.
  const std::string& Path() const { return path_; }

 private:
  struct Ahead {
    std::size_t index;
    std::string line;
    std::size_t end = 0;  // where the line ends in the file, once it is there
  };
  void Create();
  static constexpr std::size_t kAll = static_cast<std::size_t>(-1);
  void Withdraw(std::size_t index);
  void WithdrawBefore(std::size_t index);
  // Keeps the room of a line that is done with for the next intent handed over ahead.
  void Spare(std::string line);
  static constexpr std::size_t kSpareLines = 512;
  std::vector<std::string> spare_lines_;
  void WriteComing();
  // WriteComing, when the intents durable already run low and no sync is under way, with a
  // sync started that the run does not wait for.
  void WriteComingWhenDue();
  void SyncDue(std::size_t lines);

  std::string folder_;
  std::string started_;
  std::string header_;
  std::size_t sync_every_;
  std::size_t unsynced_ = 0;
  bool at_once_ = false;  // the last Intent waited for nothing (IntentReturnedAtOnce)
  std::chrono::steady_clock::time_point synced_at_{};
  std::string path_;
  std::string line_;
  std::deque<Ahead> coming_;  // handed over ahead, not in the file yet
  std::deque<Ahead> ahead_;   // written ahead, waiting for their turns, in list order
  // The same for members, in list order and each archive's order.
  struct AheadMember {
    std::size_t index, number;
    std::string line;
  };
  std::vector<AheadMember> members_coming_;
  std::vector<AheadMember> members_ahead_;
  std::size_t members_end_ = 0;  // where the last member written ahead ends in the file
  // Withdraws the members written ahead of the archives before index, and forgets those
  // handed over for them.
  void WithdrawMembersBefore(std::size_t index);
  // Puts the members handed over into the file; the number of lines.
  std::size_t WriteMembersComing();
  std::unique_ptr<JournalFile> file_;
};

// The outcome of an intent written ahead that the run did not act on: the file was not moved
// under it. A later intent of the same file, if any, is the one the run acted on.
inline constexpr std::string_view kWithdrawnOutcome = "withdrawn";
// The outcome of a member that is at its target, extracted.
inline constexpr std::string_view kExtractedOutcome = "extracted";

// The file name a journal started at timestamp (UtcTimestamp's form) gets, with n > 0 added
// for the n-th other run of the same nanosecond: "20261222T100513.123456789Z.jsonl",
// "20261222T100513.123456789_2Z.jsonl". Names sort as their runs started.
std::string JournalFileName(std::string_view timestamp, int n = 0);
inline constexpr std::string_view kJournalSuffix = ".jsonl";

}  // namespace morvelin
