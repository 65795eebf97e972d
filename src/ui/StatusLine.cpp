// The status line and the other window operations the runs use while they work.
#include "ui/StatusLine.h"

#include "ui/Dialogs.h"
#include "ui/Main.h"
#include "ui/TextFiles.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTabWidget>
#include <QWidget>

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

qint64 TFormFnd::StatusClockMs() const {
  return status_clock_ ? status_clock_() : status_since_start_.elapsed();
}

void TFormFnd::ShowStatus(std::string_view text) {
  StatusPanel1->setText(FromNative(text));
  status_pending_ = true;
  if (!status_per_item_ || !status_painted_at_ ||
      StatusClockMs() - *status_painted_at_ >= kStatusPaintMs) {
    FlushStatus();
  }
}

void TFormFnd::FlushStatus() {
  if (!status_pending_) return;
  status_pending_ = false;
  // The panel at once, and with it whatever else of the window waits for a paint: repainting
  // one widget flushes every dirty region of its window. Repainting the whole window shows
  // nothing more and costs some thirty times as much (2 ms against 0.08 ms offscreen).
  StatusPanel1->repaint();
  QCoreApplication::processEvents();
  // Taken after the paint, so a slow paint does not make the very next text due.
  status_painted_at_ = StatusClockMs();
}

void TFormFnd::PhaseBegins(RunPhase phase) { status_per_item_ = IsPerItemPhase(phase); }

void TFormFnd::SetNotebookEnabled(bool enabled) {
  if (enabled == TNMain->isEnabledTo(this)) return;
  if (!enabled) {
    // Qt takes the focus off a control that is disabled, and the window then gives it to the
    // exit button, the one control left: after the run Space would end the program and
    // Ctrl+Z would do nothing. The control is remembered here and given the focus back.
    focus_before_run_ = focusWidget();
    TNMain->setEnabled(false);
    return;
  }
  TNMain->setEnabled(true);
  RestoreFocusAfterRun();
}

void TFormFnd::RestoreFocusAfterRun() {
  QWidget* control = focus_before_run_.data();
  focus_before_run_.clear();
  // Only a control of the notebook that can still take the focus; else the notebook itself
  // (its tabs), where Space and Return neither start a run nor end the program. Never the
  // exit button: a run started from there (Ctrl+Z) comes back to the page.
  const bool usable = control != nullptr && TNMain->isAncestorOf(control) && control->isEnabled() &&
                      control->isVisible() && control->focusPolicy() != Qt::NoFocus;
  (usable ? control : TNMain)->setFocus(Qt::OtherFocusReason);
}

void TFormFnd::ShowMessage(std::string_view text) {
  FlushStatus();
  dialogs_->ShowMessage(this, FromNative(text));
}

}  // namespace morvelin
