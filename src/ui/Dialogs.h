#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace morvelin {

// The modal pieces of the window: message boxes, the two file dialogs, the folder picker and
// opening a file with its associated program. The window reaches them only through this
// interface, so that tests can answer them from a script.
class ModalDialogs {
 public:
  virtual ~ModalDialogs() = default;

  // The message box with one OK button; returns when it is closed.
  virtual void ShowMessage(QWidget* owner, const QString& text) = 0;
  // The box that shows the text of an error that ended a handler.
  virtual void ShowError(QWidget* owner, const QString& text) = 0;
  // The question box with Yes and No buttons, No preselected; true for Yes. One that cannot
  // ask answers No, so nothing is done that nobody agreed to.
  virtual bool AskYesNo(QWidget* /*owner*/, const QString& /*text*/) { return false; }

  // The open and save dialogs. filters: Qt filter entries, the first preselected. file_name:
  // the name the dialog opens with. Result: the chosen file, or nothing when cancelled. The
  // open dialog accepts names of files that do not exist; the save dialog never asks before
  // an existing file is chosen.
  virtual std::optional<QString> OpenFile(QWidget* owner, const QStringList& filters,
                                          const QString& file_name) = 0;
  virtual std::optional<QString> SaveFile(QWidget* owner, const QStringList& filters,
                                          const QString& file_name) = 0;

  // The folder picker: prompt above the folders; start_folder preselected, "" for none.
  // Only existing folders can be chosen; there is no way to make a new one.
  virtual std::optional<QString> PickFolder(QWidget* owner, const QString& prompt,
                                            const QString& start_folder) = 0;

  // Asks the desktop to open the file with its associated program. Best effort: whether a
  // program was found is not known and not reported.
  virtual void OpenDocument(const QString& path) = 0;
};

// The real thing: Qt's own dialogs and the desktop's launcher.
class QtDialogs : public ModalDialogs {
 public:
  void ShowMessage(QWidget* owner, const QString& text) override;
  void ShowError(QWidget* owner, const QString& text) override;
  bool AskYesNo(QWidget* owner, const QString& text) override;
  std::optional<QString> OpenFile(QWidget* owner, const QStringList& filters,
                                  const QString& file_name) override;
  std::optional<QString> SaveFile(QWidget* owner, const QStringList& filters,
                                  const QString& file_name) override;
  std::optional<QString> PickFolder(QWidget* owner, const QString& prompt,
                                    const QString& start_folder) override;
  void OpenDocument(const QString& path) override;
};

// One instance for the program.
ModalDialogs& TheQtDialogs();

}  // namespace morvelin
