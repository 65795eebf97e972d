// Applying the settings files to the window at its creation and writing them back at its
// destruction.
#include "platform/FileSystem.h"
#include "ui/Main.h"
#include "ui/SettingsFiles.h"
#include "ui/TextFiles.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include <utility>

namespace morvelin {

namespace {

constexpr const char* kEditFileInText = "EditFileInText";
constexpr const char* kEditDirRootText = "EditDirRootText";
constexpr const char* kEditOutFileText = "EditOutFileText";
constexpr const char* kEditExBiblText = "EditExBiblText";

QString PathIn(const QString& folder, const char* name) {
  return folder + QLatin1Char('/') + QString::fromLatin1(name);
}

// Only a file counts: a folder of that name is passed over like a missing file.
bool IsFile(const QString& path) { return FileExists(ToNative(path)); }

void ReplaceEntries(QListWidget* list, const QStringList& lines) {
  list->clear();
  list->addItems(lines);
}

QStringList Entries(const QListWidget* list) {
  QStringList entries;
  for (int i = 0; i < list->count(); ++i) entries.push_back(list->item(i)->text());
  return entries;
}

}  // namespace

// Each file is read only if it exists; a file that cannot be read ends the reading there, and
// the controls keep what they hold by then.
void TFormFnd::FormCreate() {
  const QString& folder = settings_folder_;
  if (const QString path = PathIn(folder, kGeneralFile); IsFile(path)) {
    const QStringList lines = ReadLinesFile(path);
    const std::pair<const char*, QLineEdit*> pairs[] = {{kEditFileInText, EditFileIn},
                                                        {kEditDirRootText, EditDirRoot},
                                                        {kEditOutFileText, EditOutFile},
                                                        {kEditExBiblText, EditExBibl}};
    // A key without a line empties its edit, the mask edit's "*.*" too.
    for (const auto& [key, edit] : pairs) {
      edit->setText(LookupSetting(lines, QString::fromLatin1(key)));
    }
  }
  if (const QString path = PathIn(folder, kBoxBiblFile); IsFile(path)) {
    ReplaceEntries(ListBoxBibl, ReadLinesFile(path));
  }
  if (const QString path = PathIn(folder, kOldFileBiblFile); IsFile(path)) {
    ReplaceEntries(ListBoxOldFileBibl, ReadLinesFile(path));
  }
  if (const QString path = PathIn(folder, kFBaseFile); IsFile(path)) {
    MemoFBase->setPlainText(ReadTextCopyFile(path));
  }
}

// Every file is written anew, whether anything changed or not; a file that cannot be written
// ends the writing there.
void TFormFnd::FormDestroy() {
  const QString& folder = settings_folder_;
  QDir().mkpath(folder);  // the per-user folder may not exist yet
  // A value holding a line break (a mask text loaded from a file) is written with it; reading
  // takes the value up to its first line break.
  const QString general = QString::fromLatin1(kEditFileInText) + '=' + EditFileIn->text() + "\r\n" +
                          QString::fromLatin1(kEditDirRootText) + '=' + EditDirRoot->text() +
                          "\r\n" + QString::fromLatin1(kEditOutFileText) + '=' +
                          EditOutFile->text() + "\r\n" + QString::fromLatin1(kEditExBiblText) +
                          '=' + EditExBibl->text() + "\r\n";
  ReplaceFileBytes(PathIn(folder, kGeneralFile), EncodeTextFile(general));
  WriteTextCopyFile(PathIn(folder, kFBaseFile), MemoFBase->toPlainText());
  WriteLinesFile(PathIn(folder, kBoxBiblFile), Entries(ListBoxBibl));
  WriteLinesFile(PathIn(folder, kOldFileBiblFile), Entries(ListBoxOldFileBibl));
}

}  // namespace morvelin
