#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <string_view>

class QGroupBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QFrame;

namespace morvelin {

class ModalDialogs;

// The best-name chooser FormBN: offers the names the databases record for one file, shows
// the whole name under the cursor and can open the file for a look. One instance lives for
// the whole program and is refilled for every file that needs it.
class TFormBN : public QDialog {
  Q_OBJECT

 public:
  // dialogs: opens the file for View; nullptr for the real desktop.
  explicit TFormBN(ModalDialogs* dialogs = nullptr, QWidget* parent = nullptr);

  // -1 after a showing closed without a button; otherwise the chosen entry's index.
  int Choice = -1;
  // Native path of the file whose names are offered; the title shows it.
  std::string FilePath;

  // The run's side: entries are database names (native text) with an attached integer that
  // the chooser keeps as given.
  void ClearNames();
  void AddName(std::string_view name, int tag);
  int NameCount() const;
  int NameTag(int entry) const;
  // Shows the window modally; returns when it is closed.
  void ShowModal();

  // The handlers, named after their controls.
  void FormActivate();
  void ButtonOkClick();
  void ButtonNoClick();
  void ButtonViewClick();
  void LBNameClick();
  void LBNameKeyPress();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ModalDialogs* dialogs_;
  QGroupBox* GroupBoxButton;
  QPushButton* ButtonOk;
  QPushButton* ButtonNo;
  QPushButton* ButtonView;
  QGroupBox* GroupBoxTest;
  QListWidget* LBName;
  QFrame* PanelName;
  QPlainTextEdit* MemoName;
};

}  // namespace morvelin
