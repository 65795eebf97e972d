#pragma once

#include <string_view>

#include "core/StatusSink.h"
#include "runs/frame/RunEvents.h"

namespace morvelin {

// The window operations a run uses, and no more. The window, the terminal front end and the
// tests' recording host implement it. Texts are native (UTF-8) unless said otherwise. The run
// also tells its host what it is doing (RunEvents), before the status texts that say so.
class RunHost : public StatusSink, public RunEvents {
 public:
  // The notebook that holds every setting: disabled for the length of a run.
  virtual void SetNotebookEnabled(bool enabled) = 0;
  // The modal message box: returns when the user has closed it.
  virtual void ShowMessage(std::string_view text) = 0;
  // A file the run leaves where it is, and why, in the system's words: a move refused, a
  // folder that could not be made, a read that failed. text is the run's message for the file;
  // boxed says whether the window shows it at all (a folder it could not make, it passes over
  // in silence). The window shows text alone, in its message box, which is this default; a
  // host with room for more (the terminal) names the reason too, and names the unboxed ones.
  virtual void ShowFailure(std::string_view text, std::string_view /*reason*/, bool boxed) {
    if (boxed) ShowMessage(text);
  }

  // The best-name chooser. Entries are database names, native text, with an attached integer;
  // the chooser never changes them. ChooserChoice after ChooserShowModal is -1 (closed without a
  // button) or a valid entry index.
  virtual void ChooserClear() = 0;
  virtual void ChooserSetFilePath(std::string_view path) = 0;
  virtual void ChooserAdd(std::string_view name, int tag) = 0;
  virtual int ChooserCount() const = 0;
  virtual void ChooserShowModal() = 0;
  virtual int ChooserChoice() const = 0;
  virtual int ChooserTag(int entry) const = 0;
};

}  // namespace morvelin
