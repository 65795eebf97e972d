#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileIdentity.h"

namespace morvelin {

// One file of a run as its journal tells it.
struct JournalEntry {
  std::size_t file = 0;  // its place in the run's listing
  std::string source, target;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::optional<FileIdentity> identity;  // the source as it was read, when recorded
  std::string outcome;                   // "" when the run stopped before saying; "withdrawn"
                                         // for an intent written ahead and never acted on
  bool undone = false;                   // an undo has put it back (or found it back)
  // No outcome, and a file before it in the run's order has none either. The run takes its
  // files one at a time, so a kill stops at most one move, at the first file without an
  // outcome: the intents after it were written ahead and their turns never came.
  bool waited_ahead = false;

  // A member extracted from an archive (member is its number in the archive, from 1; 0 for a
  // file moved): source is its display name, archive the archive's path, member_name its name
  // as stored, temporary the hidden name it was written under beside the target, and written
  // the file that was about to take the target's name, once the run said so.
  std::size_t member = 0;
  std::string archive, member_name, temporary;
  std::optional<FileIdentity> written;
  bool IsExtraction() const { return member != 0; }

  // Whether the run may have moved it: it did, or stopped between intent and outcome. Every
  // other word is a file that stayed, "no-folder" included, which journals once wrote for a
  // folder that could not be made. For a member: it may be at its target.
  bool MayHaveMoved() const {
    return outcome == "moved" || outcome == "extracted" || outcome.empty();
  }
};

// A run's journal as read back.
struct RunJournalText {
  std::string started, input, destination;
  int mode = 0;
  std::vector<JournalEntry> entries;  // in the run's order
  std::vector<std::string> folders;   // the folders the run made, in the order made
  // How many undos ran to their end, and how many files the last of them could not put back.
  std::size_t undos_finished = 0;
  std::size_t last_undo_left = 0;
  // The length of the whole lines: the rest (the unused room of a journal still open or
  // killed, a line cut by a kill) is no part of it.
  std::size_t whole_length = 0;

  std::size_t MayHaveMovedCount() const;
  std::size_t UndoneCount() const;
};

// Reads a journal's text; relative paths come back joined to the run's working folder. Lines that
// are not whole JSON objects, or that name no known file, are passed over (a line cut by a kill is
// one). nullopt when the first line is not a journal's header: the file is no journal.
[[nodiscard]] std::optional<RunJournalText> ParseRunJournal(std::string_view text);

// What path holds below root: the rest after root and the "/" that follows it (further "/"
// dropped). nullopt unless path begins with root + "/" and the rest is a plain relative path
// that names something: no ".." piece, no NUL, its last piece neither "" nor ".". root must be
// absolute and hold no NUL. Taken as text, as the run formed its paths (root + "/" + ...):
// nothing is normalised, no link is looked at.
[[nodiscard]] std::optional<std::string> PathBelow(std::string_view path, std::string_view root);

// Whether path lies below root as PathBelow says but for its last piece, which is "" or ".":
// a target that names a folder, which a run's move refuses, so it never holds a file moved.
[[nodiscard]] bool IsFolderNameBelow(std::string_view path, std::string_view root);

// Whether folder is one a run may have made on its way to the destination root when that
// did not exist: absolute, no NUL, the root begins with folder + "/", and its last piece is
// neither "", "." nor "..".
[[nodiscard]] bool IsOnTheWayTo(std::string_view folder, std::string_view root);

// The first path of the journal that does not lie where its run puts paths, nullopt when
// every one does: of each file the run may have moved, its source below the input and its
// target below the destination (PathBelow, or IsFolderNameBelow); each folder made the
// destination itself, below it, or on the way to it. A journal naming any other path is not
// acted on at all. The files the run says it did not move are never acted on, whatever they
// name. For a member extracted, its archive stands for the source, and its temporary name
// must lie in its target's folder or in one above it below the destination.
[[nodiscard]] std::optional<std::string> StrayPath(const RunJournalText& journal);

// The lines an undo appends to a journal.
std::string UndoStartedLine(std::string_view timestamp);
std::string UndoneLine(std::size_t file, std::size_t member = 0);
std::string UndoFinishedLine(std::string_view timestamp, std::size_t put_back, std::size_t left);

}  // namespace morvelin
