#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runs/frame/RunEvents.h"

namespace morvelin {

struct FoundFiles;

// The progress display of a terminal run, driven by the run's events: the files found while
// listing, the phases, each file's turn with its index and total; the sizes of the files
// that will be read give the bytes, rate and remaining time. No status text is read or
// printed.
//
// kLine: one line on a terminal, redrawn in place at most every line_interval.
// kPlain: a plain line every plain_interval (logs, pipes). kNone: nothing.
class Progress final : public RunEvents {
 public:
  enum class Mode { kNone, kLine, kPlain };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit Progress(std::ostream& err, Mode mode, Clock clock = {},
                    std::chrono::milliseconds line_interval = std::chrono::milliseconds(100),
                    std::chrono::milliseconds plain_interval = std::chrono::seconds(5));

  void PhaseBegins(RunPhase phase) override;
  void FilesFound(std::size_t count) override;
  // Holds on to files until the next listing begins.
  void FilesChosen(const FoundFiles& files, const std::vector<bool>& needed,
                   std::string_view mask) override;
  void FileBegins(std::size_t index, std::size_t total) override;
  // Removes a line drawn in place, so that a message printed next stands on its own line.
  void Interrupt();
  // The run is over: removes the line drawn in place.
  void Finish();

  // The line that would be drawn now (for tests).
  std::string Line() const;

 private:
  void MaybeDraw(bool force);

  std::ostream& err_;
  Mode mode_;
  Clock clock_;
  std::chrono::milliseconds line_interval_, plain_interval_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool drawn_ever_ = false;
  bool line_shown_ = false;  // kLine: a line is on the screen now

  enum class Phase { kIdle, kListing, kLoading, kFiles } phase_ = Phase::kIdle;
  std::size_t listed_ = 0;  // during a scan: files found so far
  std::string mask_;        // export: the mask of the current listing

  const FoundFiles* files_ = nullptr;
  std::vector<bool> needed_;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t done_bytes_ = 0;
  std::size_t cursor_ = 0;  // files below this are counted in done_bytes_
  std::size_t done_files_ = 0, total_files_ = 0;
  std::chrono::steady_clock::time_point files_start_{};
};

// "1.5 KiB", "12.0 MiB", …
std::string FormatBytes(std::uint64_t bytes);
// "0:07", "12:05", "1:02:03".
std::string FormatDuration(std::chrono::duration<double> duration);

}  // namespace morvelin
