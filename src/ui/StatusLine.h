#pragma once

#include "runs/frame/RunEvents.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <string_view>

class QLabel;

namespace morvelin {

// Whether the status texts of a run's phase are its rapid per-item texts: the listing's
// "Scan =<n>  <path>" for each file found and "dir <folder>" for each folder entered, and
// the "<i>/<n> Работа с файлом <path>" for each file worked on (the export's after
// "Ext- <mask> "). Only these may wait for the paint throttle; every other text announces a
// step and is painted at once.
bool IsPerItemPhase(RunPhase phase);

// The status bar's text panel and its paint throttle: every text is set, but a per-item text
// reaches the screen only if the last paint is old enough; the others are painted at once.
class StatusLine {
 public:
  // clock: milliseconds of a steady clock; empty for the real one.
  StatusLine(QLabel* panel, std::function<qint64()> clock);

  // Sets the panel's text (native), and paints it unless the throttle holds it back.
  void Show(std::string_view text);
  // Tells whether the texts that follow are per-item ones.
  void PhaseBegins(RunPhase phase);
  // Paints the panel now if it holds text not yet on the screen: before anything that waits
  // for the user (a box, the chooser) or ends a handler.
  void Flush();

 private:
  qint64 ClockMs() const;

  QLabel* panel_;
  std::function<qint64()> clock_;
  QElapsedTimer since_start_;
  // When the panel was last painted; nothing before the first paint.
  std::optional<qint64> painted_at_;
  bool pending_ = false;
  // The texts shown now are a run's per-item texts (IsPerItemPhase); none outside a run.
  bool per_item_ = false;
};

}  // namespace morvelin
