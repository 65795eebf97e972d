#include "ui/Dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QToolButton>
#include <QUrl>

namespace morvelin {

namespace {

const QString kTitle = QStringLiteral("Morvelin");

void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, kTitle, text, QMessageBox::Ok, owner);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace

bool QtDialogs::AskYesNo(QWidget* owner, const QString& text) {
  QMessageBox box(QMessageBox::Question, kTitle, text, QMessageBox::Yes | QMessageBox::No, owner);
  box.setDefaultButton(QMessageBox::No);
  box.setWindowModality(Qt::ApplicationModal);
  return box.exec() == QMessageBox::Yes;
}

namespace {

// The path the user confirmed in the dialog, in the system's spelling; nothing when cancelled.
std::optional<QString> Chosen(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(chosen.front());
}

std::optional<QString> RunFileDialog(QWidget* owner, QFileDialog::AcceptMode mode,
                                     const QStringList& filters, const QString& file_name) {
  QFileDialog dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(mode);
  // The open dialog takes a typed name of a file that does not exist yet, as the save one.
  dialog.setFileMode(QFileDialog::AnyFile);
  if (mode == QFileDialog::AcceptSave) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) dialog.selectNameFilter(filters.front());
  if (!file_name.isEmpty()) {
    const QFileInfo info(file_name);
    if (QFileInfo(info.absolutePath()).isDir()) dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.fileName());
  }
  return Chosen(dialog);
}

}  // namespace

void QtDialogs::ShowMessage(QWidget* owner, const QString& text) {
  ShowBox(owner, QMessageBox::NoIcon, text);
}

void QtDialogs::ShowError(QWidget* owner, const QString& text) {
  ShowBox(owner, QMessageBox::Critical, text);
}

std::optional<QString> QtDialogs::OpenFile(QWidget* owner, const QStringList& filters,
                                           const QString& file_name) {
  return RunFileDialog(owner, QFileDialog::AcceptOpen, filters, file_name);
}

std::optional<QString> QtDialogs::SaveFile(QWidget* owner, const QStringList& filters,
                                           const QString& file_name) {
  return RunFileDialog(owner, QFileDialog::AcceptSave, filters, file_name);
}

std::optional<QString> QtDialogs::PickFolder(QWidget* owner, const QString& prompt,
                                             const QString& start_folder) {
  QFileDialog dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  // ReadOnly takes away making (and renaming, deleting) folders inside the picker.
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly |
                    QFileDialog::ReadOnly);
  dialog.setLabelText(QFileDialog::LookIn, prompt);
  // ReadOnly only greys Qt's "Create New Folder" tool button, and the picker shows none.
  // QFileDialog has no public way to hide it, so it is found by the object name Qt's dialog
  // gives it; hidden, it also takes the greyed "New Folder" entry out of the context menu.
  // Should a Qt version name it otherwise, nothing is found and the button stays, greyed.
  if (auto* make_folder = dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton"))) {
    make_folder->hide();
  }
  if (!start_folder.isEmpty() && QFileInfo(start_folder).isDir()) {
    dialog.setDirectory(start_folder);
  } else {
    dialog.setDirectory(QDir::homePath());
  }
  if (owner != nullptr) {
    dialog.adjustSize();
    dialog.move(owner->screen()->availableGeometry().center() - dialog.rect().center());
  }
  return Chosen(dialog);
}

void QtDialogs::OpenDocument(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

ModalDialogs& TheQtDialogs() {
  static QtDialogs dialogs;
  return dialogs;
}

}  // namespace morvelin
