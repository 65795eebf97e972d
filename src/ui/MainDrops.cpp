// Files and folders dropped onto the main window's fields and lists take the path the
// buttons beside them would: the same texts reach the settings files and the runs.
#include "ui/DropTargets.h"
#include "ui/Main.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

namespace morvelin {

void TFormFnd::ConnectDropTargets() {
  const auto folder_field = [](QLineEdit* edit) {
    AcceptDrops(edit, DropKind::kFolder,
                [edit](const QStringList& paths) { edit->setText(paths.front()); });
  };
  folder_field(EditFileIn);
  folder_field(EditDirRoot);
  AcceptDrops(ListBoxBibl, DropKind::kFolders,
              [this](const QStringList& paths) { ListBoxBibl->addItems(paths); });
  AcceptDrops(MemoFBase, DropKind::kFiles, [this](const QStringList& paths) {
    for (const QString& file : paths) AddDatabaseFile(file);
  });
  AcceptDrops(ListBoxOldFileBibl, DropKind::kFiles,
              [this](const QStringList& paths) { ListBoxOldFileBibl->addItems(paths); });
}

}  // namespace morvelin
