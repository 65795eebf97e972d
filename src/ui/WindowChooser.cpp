/*
 * Hands out the chooser that was set, or else builds one on demand and keeps it.
 */
#include "ui/WindowChooser.h"

#include "ui/UnitBestName.h"

namespace morvelin {

WindowChooser::WindowChooser(ModalDialogs* dialogs) : dialogs_(dialogs) {}

// Defined here because deleting own_ needs the complete TFormBN.
WindowChooser::~WindowChooser() = default;

void WindowChooser::Set(TFormBN* chooser) { chooser_ = chooser; }

TFormBN& WindowChooser::Get() const {
  if (chooser_ == nullptr) {
    own_ = std::make_unique<TFormBN>(dialogs_);
    chooser_ = own_.get();
  }
  return *chooser_;
}

}  // namespace morvelin
