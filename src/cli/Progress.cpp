/*
 * Turns the events of a run into a status display on a stream: a terminal line that is redrawn in
 * place, or plain lines at longer intervals. The phase events choose what Line describes,
 * FilesChosen sets the totals, and FileBegins advances the counts before MaybeDraw decides whether
 * enough time has passed to draw. FilesChosen has to come before the first FileBegins for byte
 * counts to appear. The chosen list is kept by pointer, so it must stay alive and unchanged until
 * a new listing begins.
 */
#include "cli/Progress.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/Scanner.h"

namespace morvelin {

namespace {

// A text that does not start with a number, or whose number is too large, leaves the value at 0,
// so such a file adds nothing to the byte totals.
std::uint64_t SizeOf(const std::string& size_text) {
  std::uint64_t value = 0;
  std::from_chars(size_text.data(), size_text.data() + size_text.size(), value);
  return value;
}

}  // namespace

// Divides by 1024 until the value is below it or the last unit is reached: 1536 gives "1.5 KiB".
// The limit of 4 keeps the index inside kUnits.
std::string FormatBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f %s", value, kUnits[unit]);
  return buffer;
}

// Rounds to whole seconds first, so the parts agree: 3725.4 becomes 3725 and prints as "1:02:05",
// 59.6 becomes 60 and prints as "1:00".
std::string FormatDuration(std::chrono::duration<double> duration) {
  const double seconds = duration.count();
  if (!std::isfinite(seconds) || seconds < 0) return "?";
  const long long total = std::llround(seconds);
  const long long h = total / 3600, m = (total / 60) % 60, s = total % 60;
  char buffer[48];
  if (h > 0) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", m, s);
  }
  return buffer;
}

Progress::Progress(std::ostream& err, Mode mode, Clock clock,
                   std::chrono::milliseconds line_interval,
                   std::chrono::milliseconds plain_interval)
    : err_(err),
      mode_(mode),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      line_interval_(line_interval),
      plain_interval_(plain_interval) {
  // A plain line only once a run has lasted an interval: short runs print none.
  last_draw_ = clock_();
  files_start_ = last_draw_;
}

// Nothing is drawn without a mode, so nothing need be counted: the events come per file.
void Progress::PhaseBegins(RunPhase phase) {
  if (mode_ == Mode::kNone) return;
  switch (phase) {
    case RunPhase::kListing:
      // A new listing refills the list: what FilesChosen gave is no longer valid.
      files_ = nullptr;
      phase_ = Phase::kListing;
      listed_ = 0;
      break;  // drawn with the first count
    case RunPhase::kLoadingDatabases:
      phase_ = Phase::kLoading;
      MaybeDraw(false);
      break;
    case RunPhase::kWorkingOnFiles:
      phase_ = Phase::kFiles;
      break;  // drawn at the first file's turn
    case RunPhase::kFinished:
      break;  // Finish removes the line
  }
}

void Progress::FilesFound(std::size_t count) {
  if (mode_ == Mode::kNone) return;
  listed_ = count;
  MaybeDraw(false);
}

void Progress::FilesChosen(const FoundFiles& files, const std::vector<bool>& needed,
                           std::string_view mask) {
  if (mode_ == Mode::kNone) return;
  files_ = &files;
  mask_.assign(mask);
  needed_ = needed;
  // Makes needed_ as long as the list, so the loops below can index it by file; missing entries
  // count as not needed.
  needed_.resize(files.Count(), false);
  total_bytes_ = 0;
  for (std::size_t i = 0; i < files.Count(); ++i)
    if (needed_[i]) total_bytes_ += SizeOf(files.Sizes[i]);
  done_bytes_ = 0;
  cursor_ = 0;
  done_files_ = 0;
  total_files_ = files.Count();
  files_start_ = clock_();
}

void Progress::FileBegins(std::size_t index, std::size_t total) {
  if (mode_ == Mode::kNone) return;
  done_files_ = index;  // the file at index is beginning
  total_files_ = total;
  // Adds the sizes of the needed files before index, each once, since the cursor only moves
  // forward until FilesChosen resets it. The size check skips this when the total does not match
  // the chosen list.
  if (files_ && needed_.size() == total) {
    for (; cursor_ < index && cursor_ < total; ++cursor_)
      if (needed_[cursor_]) done_bytes_ += SizeOf(files_->Sizes[cursor_]);
  }
  MaybeDraw(false);
}

std::string Progress::Line() const {
  switch (phase_) {
    case Phase::kIdle:
      return {};
    case Phase::kListing:
      return "listing: " + std::to_string(listed_) + " files found";
    case Phase::kLoading:
      return "loading the databases...";
    case Phase::kFiles:
      break;
  }
  std::string line;
  if (!mask_.empty()) line += mask_ + ": ";
  line += std::to_string(done_files_) + "/" + std::to_string(total_files_) + " files";
  const std::chrono::duration<double> elapsed = clock_() - files_start_;
  const double seconds = elapsed.count();
  // Negative means not known yet and prints as "?".
  double remaining = -1;
  if (total_bytes_ > 0) {
    line += ", " + FormatBytes(done_bytes_) + " of " + FormatBytes(total_bytes_);
    if (seconds > 0.01 && done_bytes_ > 0) {
      const double rate = static_cast<double>(done_bytes_) / seconds;
      line += ", " + FormatBytes(static_cast<std::uint64_t>(rate)) + "/s";
      // With 25 of 100 MiB done in 10 seconds the rate is 2.5 MiB/s, which leaves 30 seconds,
      // shown as "ETA 0:30".
      remaining = static_cast<double>(total_bytes_ - done_bytes_) / rate;
    }
  } else if (seconds > 0.01 && done_files_ > 0) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, ", %.0f files/s", done_files_ / seconds);
    line += buffer;
  }
  // Falls back to the file count when no byte rate exists: 10 of 40 files in 5 seconds give 5 * 30
  // / 10 = 15 seconds.
  if (remaining < 0 && done_files_ > 0 && seconds > 0.01)
    remaining = seconds * static_cast<double>(total_files_ - done_files_) / done_files_;
  line += ", ETA " + (remaining < 0 ? std::string("?")
                                    : FormatDuration(std::chrono::duration<double>(remaining)));
  return line;
}

void Progress::MaybeDraw(bool force) {
  if (mode_ == Mode::kNone) return;
  const auto now = clock_();
  if (mode_ == Mode::kLine) {
    // The first line is drawn at once because drawn_ever_ is still false; plain mode has no such
    // exception and waits a full interval from construction.
    if (!force && drawn_ever_ && now - last_draw_ < line_interval_) return;
    err_ << '\r' << Line() << "\x1b[K" << std::flush;
    line_shown_ = true;
  } else if (mode_ == Mode::kPlain) {
    if (!force && now - last_draw_ < plain_interval_) return;
    err_ << Line() << '\n' << std::flush;
  }
  drawn_ever_ = true;
  last_draw_ = now;
}

// Clears the drawn line so other text can be written in its place; the next draw restores it.
void Progress::Interrupt() {
  if (mode_ == Mode::kLine && line_shown_) {
    err_ << "\r\x1b[K" << std::flush;
    line_shown_ = false;
  }
}

void Progress::Finish() {
  Interrupt();
  phase_ = Phase::kIdle;
}

}  // namespace morvelin
