// The status line the runs write to while they work.
#include "ui/StatusLine.h"

#include "ui/TextFiles.h"

#include <QCoreApplication>
#include <QLabel>

#include <utility>

namespace morvelin {

namespace {

// A status text per file would spend most of a run on painting (a repaint with its event
// processing costs about a fifth of a millisecond, a file's lookup microseconds). Per-item
// texts are set every time and painted at most this often; the others at once. Which texts
// are per-item the run tells as each phase begins, before its texts.
constexpr qint64 kStatusPaintMs = 50;

}  // namespace

bool IsPerItemPhase(RunPhase phase) {
  switch (phase) {
    case RunPhase::kListing:
    case RunPhase::kWorkingOnFiles:
      return true;
    case RunPhase::kLoadingDatabases:
    case RunPhase::kFinished:
      break;
  }
  return false;
}

StatusLine::StatusLine(QLabel* panel, std::function<qint64()> clock)
    : panel_(panel), clock_(std::move(clock)) {
  since_start_.start();
}

qint64 StatusLine::ClockMs() const { return clock_ ? clock_() : since_start_.elapsed(); }

void StatusLine::Show(std::string_view text) {
  panel_->setText(FromNative(text));
  pending_ = true;
  if (!per_item_ || !painted_at_ || ClockMs() - *painted_at_ >= kStatusPaintMs) Flush();
}

void StatusLine::Flush() {
  if (!pending_) return;
  pending_ = false;
  // The panel at once, and with it whatever else of the window waits for a paint: repainting
  // one widget flushes every dirty region of its window. Repainting the whole window shows
  // nothing more and costs some thirty times as much (2 ms against 0.08 ms offscreen).
  panel_->repaint();
  QCoreApplication::processEvents();
  // Taken after the paint, so a slow paint does not make the very next text due.
  painted_at_ = ClockMs();
}

void StatusLine::PhaseBegins(RunPhase phase) { per_item_ = IsPerItemPhase(phase); }

}  // namespace morvelin
