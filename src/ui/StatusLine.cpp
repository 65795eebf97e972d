// The status line and the other window operations the runs use while they work.
#include "ui/Dialogs.h"
#include "ui/Main.h"
#include "ui/TextFiles.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTabWidget>

namespace morvelin {

namespace {

// A status text per file would spend most of a run on painting (a repaint with its event
// processing costs about a fifth of a millisecond, a file's lookup microseconds). The text is
// set every time, and painted at most this often, the last one always.
constexpr qint64 kStatusPaintMs = 50;

}  // namespace

void TFormFnd::ShowStatus(std::string_view text) {
  StatusPanel1->setText(FromNative(text));
  status_pending_ = true;
  if (!status_painted_.isValid() || status_painted_.elapsed() >= kStatusPaintMs) FlushStatus();
}

void TFormFnd::FlushStatus() {
  if (!status_pending_) return;
  status_pending_ = false;
  repaint();
  QCoreApplication::processEvents();
  status_painted_.start();
}

void TFormFnd::SetNotebookEnabled(bool enabled) {
  TNMain->setEnabled(enabled);
  // The end of a run: its completion text follows at once and must reach the screen, even
  // when the run ended within the last few milliseconds.
  if (enabled) status_painted_.invalidate();
}

void TFormFnd::ShowMessage(std::string_view text) {
  FlushStatus();
  dialogs_->ShowMessage(this, FromNative(text));
}

}  // namespace morvelin
