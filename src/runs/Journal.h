#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CRC32.h"
#include "core/Placement.h"

namespace morvelin {

class JournalFile;
struct IdentifySettings;

// What an identification run tells its journal about each identified file that has a target:
// first what is about to move where, then what happened. Write ahead: Intent has put its line
// in the journal when it returns, before the move begins, so a run stopped at any moment
// leaves a journal that an undo can act on.
class RunJournal {
 public:
  virtual ~RunJournal() = default;
  // index: the file's place in the run's listing; size: its length as listed (SizeText);
  // crc: its fingerprint, with the identity of the file that was read.
  virtual void Intent(std::size_t index, const std::string& source, const std::string& target,
                      std::string_view size, const FileCrc& crc) = 0;
  // made: the folders the placement made, outermost first.
  virtual void Outcome(std::size_t index, PlaceOutcome outcome,
                       const std::vector<std::string>& made) = 0;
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
// millisecond per move on an ext4 disk: a run that moves 20,000 small files takes several
// times as long (bench/groups/journal.sh), one that reads larger files hardly notices.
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

  // Makes every line durable and closes the file. Throws Error when that fails.
  void Close();
  // The journal's path; "" while it has not been made.
  const std::string& Path() const { return path_; }

 private:
  void Create();

  std::string folder_;
  std::string started_;
  std::string header_;
  std::size_t sync_every_;
  std::size_t unsynced_ = 0;
  std::chrono::steady_clock::time_point synced_at_{};
  std::string path_;
  std::string line_;
  std::unique_ptr<JournalFile> file_;
};

// The journal's word for an outcome: "moved", "exists", "failed", "no-folder", "would-move",
// "no-target".
std::string_view JournalOutcomeWord(PlaceOutcome outcome);

// The file name a journal started at timestamp (UtcTimestamp's form) gets, with n > 0 added
// for the n-th other run of the same nanosecond: "20261222T100513.123456789Z.jsonl",
// "20261222T100513.123456789_2Z.jsonl". Names sort as their runs started.
std::string JournalFileName(std::string_view timestamp, int n = 0);
inline constexpr std::string_view kJournalSuffix = ".jsonl";

}  // namespace morvelin
