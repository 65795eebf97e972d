#pragma once

#include <string_view>

namespace morvelin {

// The named steps of the file operations that must leave nothing lost or half-done however
// they are stopped: a move (on one file system, and the copy-then-remove across two), the
// export's output file, a small file replaced whole, each read of a file being fingerprinted,
// and the journal's syncs. Each operation passes its steps in this order as it performs them, right
// after the step's system call has returned (and whether or not it succeeded: the listener
// sees the state the call left).
//
// Nothing listens in the programs. The fault tests install a listener that stops the
// process at a chosen step (SIGKILL in a child), or changes a file there, so that every
// moment between two steps is reached on purpose, every time, instead of by a timed kill.
enum class Step {
  // A move where the file system lacks RENAME_NOREPLACE: the target's name is held by a
  // reservation of this move's own (created with O_EXCL, holding the source's mark), which the
  // rename then replaces. path: target.
  kMoveTargetReserved,
  // A move on one file system: the rename (or link and unlink) has been tried, once per
  // move that is not found to cross file systems. path: target.
  kMoveRenamed,
  // A move across file systems, in order. path: the target, except where it says source.
  // A step whose call failed is passed before the clean-up; the steps after it are not.
  kMoveCopyCreated,         // the hidden copy exists beside the target, empty, marked, locked
  kMoveCopyFilled,          // its content is written, not yet durable
  kMoveCopySynced,          // content, mode and times are durable
  kMoveCopyNamed,           // the copy has the target's name
  kMoveTargetFolderSynced,  // that name is durable
  kMoveSourceRemoved,       // path: the source
  kMoveMarkRemoved,         // the copy carries no mark any more
  kMoveSourceFolderSynced,  // path: the source; the move is complete
  // FinishInterruptedMove passes the last four as it finishes a move killed before its
  // source was removed.
  // The export's output file, in order. path: the output file's own name. The database is
  // written to a hidden file beside it, which takes that name only once it is whole.
  kOutputCreated,       // the hidden file exists, empty and locked; passed also when that failed
  kOutputWritten,       // one write request has returned (or the failure is about to be thrown)
  kOutputSynced,        // the hidden file's content is durable
  kOutputRenamed,       // the hidden file has the output's name (or the rename failed)
  kOutputFolderSynced,  // that name is durable
  kOutputClosed,        // closed, by Commit or by the destructor (which removes the hidden file)
  // A small file replaced whole (ReplaceFile: the fingerprint cache, the settings files), in
  // order. path: the file replaced.
  kReplaceCreated,  // the new file exists beside it, empty; passed also when that failed
  kReplaceWritten,  // its content is written (and synced, when asked), the file closed
  kReplaceRenamed,  // it has the file's name (or the rename failed)
  // A member extracted from an archive, in order. path: its hidden file beside the target.
  // The hidden file then takes the target's name by a move on one file system (kMoveRenamed).
  kExtractCreated,  // the hidden file exists, empty
  kExtractSynced,   // its content is written, read back, timed and durable
  // A file being read: one read or pread has returned. path: the file read.
  kFileRead,
  // A run's journal: a sync has ended and the run's thread has taken its result (in
  // JournalFile's Sync, or when it waits for one SyncSoon started); the lines appended before
  // that sync began are durable. path: the journal.
  kJournalSynced,
};

// What a fault test installs. Reached may be called on any thread that performs a step
// (the fingerprint workers read files too), and from inside the operation, so it must not
// call back into it.
class StepListener {
 public:
  virtual ~StepListener() = default;
  virtual void Reached(Step step, std::string_view path) = 0;
};

// Installs the listener for the whole process; nullptr removes it. Install it before the
// operations start and remove it after they end.
void SetStepListener(StepListener* listener);

// Tells the listener, if there is one, that step has been passed on path.
void PassStep(Step step, std::string_view path);

}  // namespace morvelin
