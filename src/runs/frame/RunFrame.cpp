#include "runs/frame/RunFrame.h"

#include "runs/frame/RunHost.h"
#include "runs/frame/RunTexts.h"

namespace morvelin {

void RunFrame::Begin() {
  host_.SetNotebookEnabled(false);
  open_ = true;
}

void RunFrame::Finish() {
  // Closed first: a host that throws here has ended the frame, and the destructor must not
  // take the steps a second time.
  open_ = false;
  host_.SetNotebookEnabled(true);
  host_.PhaseBegins(RunPhase::kFinished);
  host_.ShowStatus(kDoneStatus);
}

RunFrame::~RunFrame() {
  if (!open_) return;
  try {
    host_.SetNotebookEnabled(true);
  } catch (...) {
  }
  try {
    host_.PhaseBegins(RunPhase::kFinished);
  } catch (...) {
  }
  try {
    host_.ShowStatus(kDoneStatus);
  } catch (...) {
  }
}

}  // namespace morvelin
