#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace morvelin {

class ModalDialogs;

// One of the window's two file dialogs for text files, which its handlers share: the open
// dialog offers "*.txt" and "All", the save dialog "*.txt" and "all". Each opens with the name
// last confirmed in it, by whichever handler used it.
class TextFileDialog {
 public:
  enum class Kind { kOpen, kSave };

  TextFileDialog(Kind kind, ModalDialogs& dialogs) : kind_(kind), dialogs_(dialogs) {}

  // The chosen file, or nothing when cancelled.
  std::optional<QString> Execute(QWidget* owner);

 private:
  Kind kind_;
  ModalDialogs& dialogs_;
  QString file_name_;
};

}  // namespace morvelin
