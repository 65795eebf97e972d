#pragma once

#include "runs/frame/RunEvents.h"

namespace morvelin {

// Whether the status texts of a run's phase are its rapid per-item texts: the listing's
// "Scan =<n>  <path>" for each file found and "dir <folder>" for each folder entered, and
// the "<i>/<n> Работа с файлом <path>" for each file worked on (the export's after
// "Ext- <mask> "). Only these may wait for the paint throttle; every other text announces a
// step and is painted at once.
bool IsPerItemPhase(RunPhase phase);

}  // namespace morvelin
