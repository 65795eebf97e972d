#pragma once

#include <memory>

namespace morvelin {

class ModalDialogs;
class TFormBN;

// The best-name chooser a window's runs reach: the one the program made at start-up and
// handed over, else the window's own, made on first use, so that a window whose runs never
// need one does not pay for building it.
class WindowChooser {
 public:
  // dialogs: given to the chooser the window makes itself.
  explicit WindowChooser(ModalDialogs* dialogs);
  ~WindowChooser();
  WindowChooser(const WindowChooser&) = delete;
  WindowChooser& operator=(const WindowChooser&) = delete;

  // The chooser to use from now on; nullptr to fall back to the window's own.
  void Set(TFormBN* chooser);
  // Const as a run's read-only questions (how many names, which was chosen) may be the first
  // use that makes the chooser.
  TFormBN& Get() const;

 private:
  ModalDialogs* dialogs_;
  mutable TFormBN* chooser_ = nullptr;
  mutable std::unique_ptr<TFormBN> own_;
};

}  // namespace morvelin
