// The status line and the other window operations the runs use while they work.
#include "ui/StatusLine.h"

#include "ui/Dialogs.h"
#include "ui/Main.h"
#include "ui/TextFiles.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTabWidget>

namespace morvelin {

namespace {

// A status text per file would spend most of a run on painting (a repaint with its event
// processing costs about a fifth of a millisecond, a file's lookup microseconds). Per-item
// texts are set every time and painted at most this often; the others at once.
constexpr qint64 kStatusPaintMs = 50;

constexpr std::string_view kFileMarker = " Работа с файлом ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of at least one digit at text[at]; false when there is none.
bool SkipDigits(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at > start;
}

}  // namespace

bool IsPerItemStatus(std::string_view text) {
  if (text.starts_with("Scan =") || text.starts_with("dir ")) return true;
  // The export's mask may hold anything, spaces too; its counter follows it.
  if (text.starts_with("Ext- ")) return text.find(kFileMarker) != std::string_view::npos;
  std::size_t at = 0;
  if (!SkipDigits(text, at) || at >= text.size() || text[at] != '/') return false;
  ++at;
  return SkipDigits(text, at) && text.substr(at).starts_with(kFileMarker);
}

qint64 TFormFnd::StatusClockMs() const {
  return status_clock_ ? status_clock_() : status_since_start_.elapsed();
}

void TFormFnd::ShowStatus(std::string_view text) {
  StatusPanel1->setText(FromNative(text));
  status_pending_ = true;
  if (!IsPerItemStatus(text) || !status_painted_at_ ||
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

void TFormFnd::SetNotebookEnabled(bool enabled) { TNMain->setEnabled(enabled); }

void TFormFnd::ShowMessage(std::string_view text) {
  FlushStatus();
  dialogs_->ShowMessage(this, FromNative(text));
}

}  // namespace morvelin
