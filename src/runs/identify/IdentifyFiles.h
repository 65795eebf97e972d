#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/CRC32.h"
#include "core/Placement.h"
#include "core/TextEncodings.h"
#include "runs/fingerprints/CrcSource.h"
#include "runs/fingerprints/JobPolicy.h"

namespace morvelin {

class RunHost;
class RunJournal;
struct FoundFiles;

// What the identification run takes from the window when it starts. Texts as they stand.
struct IdentifySettings {
  std::string input_folder;
  bool include_subfolders = false;
  std::vector<std::string> database_files;
  bool offer_several_names = false;
  int placement_mode = 0;
  std::string destination_root;
  // Every archive in the input also offers its members (ArchiveMembers.h).
  bool look_in_archives = false;
  // The databases' text encoding when it is forced (LoadIdentIndex); nullopt: by content.
  std::optional<TextEncoding> database_encoding = std::nullopt;
};

// Told what happens to each file; for reports and summaries. The window passes none.
class IdentifyObserver {
 public:
  virtual ~IdentifyObserver() = default;
  virtual void Listed(const FoundFiles& /*files*/) {}
  virtual void Fingerprinted(std::size_t /*index*/, const FileCrc& /*crc*/) {}
  // The file was identified. outcome is what PlaceFile did with it, or kNoTarget with target
  // "" when no target could be formed (nothing happened). In a dry run, a file bound for a
  // target that an earlier file of the run would move to is kExists, as the real run finds
  // it. reason is PlaceFile's: why a kFailed or kNoFolder file stays, "" otherwise.
  virtual void Identified(std::size_t /*index*/, const std::string& /*source*/,
                          const std::string& /*target*/, PlaceOutcome /*outcome*/,
                          const std::string& /*reason*/) {}
  // A member of the archive at the listing's place index was identified: source is its
  // display name (MemberDisplayName), the rest as for Identified, kMoved meaning extracted.
  // By default it is told as Identified.
  virtual void IdentifiedMember(std::size_t index, const std::string& /*archive*/,
                                const std::string& /*member*/, const std::string& source,
                                const std::string& target, PlaceOutcome outcome,
                                const std::string& reason) {
    Identified(index, source, target, outcome, reason);
  }
  // An archive could not be read, or a member of it was encrypted or could not be held:
  // members were left unexamined (the message has been shown).
  virtual void ArchiveProblem() {}
};

struct IdentifyOptions {
  CrcSource* crc_source = nullptr;       // nullptr: FileCrc32 on this thread
  IdentifyObserver* observer = nullptr;  // nullptr: nobody is told
  bool dry_run = false;                  // everything up to the move; nothing moved or made
  RunJournal* journal = nullptr;         // told before and after each placement; not in a dry run
  // Threads that list folders ahead of the walk (0: the run's thread lists alone). What is
  // listed and shown, and in which order, does not depend on it.
  unsigned listing_threads = 0;
  // Threads that write archives' members ahead of their turns (below 2: the run's thread
  // writes them, a group at a time). What is placed and shown, and in which order, does not
  // depend on it.
  unsigned extraction_threads = 0;
};

// The threads that write archives' members ahead and sync them, for a run with these
// threads: none with one job (everything on the run's thread), else at least as many as
// list or fingerprint (the listing is over by then), and at least eight, whose syncs go
// together.
unsigned ExtractionThreads(const RunThreads& threads);

// The identification run: lists the input folder, loads the databases, fingerprints the files
// whose size some record carries, offers several names when asked, and places each identified
// file. The notebook is disabled for the run; on every way out it is enabled again and
// "Операция завершена... " is shown, and only then does an error that ended the run (Error)
// leave this call.
void IdentifyFiles(const IdentifySettings& settings, RunHost& host,
                   const IdentifyOptions& options = {});

}  // namespace morvelin
