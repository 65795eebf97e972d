#include "ui/SettingsBinder.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "ui/ListBoxes.h"
#include "ui/SettingsFiles.h"
#include "ui/TextFiles.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <array>
#include <exception>
#include <functional>
#include <iterator>
#include <string>

namespace morvelin {

namespace {

// The edits the general file holds, each under its key, in the order they are written.
struct GeneralSetting {
  const char* key;
  QLineEdit* edit;
};

std::array<GeneralSetting, 4> GeneralSettings(const SettingsControls& controls) {
  return {{{"EditFileInText", controls.file_in},
           {"EditDirRootText", controls.dir_root},
           {"EditOutFileText", controls.out_file},
           {"EditExBiblText", controls.ex_bibl}}};
}

QString PathIn(const QString& folder, const char* name) {
  return folder + QLatin1Char('/') + QString::fromLatin1(name);
}

// Only a file counts: a folder of that name is passed over like a missing file.
bool IsFile(const QString& path) { return FileExists(ToNative(path)); }

// What the error box adds to a read failure: the failed file, and the files left unread
// after it, keep their content, since the controls do not hold it.
QString KeptSentence(const QStringList& unread) {
  if (unread.isEmpty()) {
    return QStringLiteral("Этот файл настроек не будет перезаписан при выходе из программы.");
  }
  const QString rest = unread.size() == 1 ? QStringLiteral("оставшийся непрочитанным файл ")
                                          : QStringLiteral("оставшиеся непрочитанными файлы ");
  return QStringLiteral("Этот файл настроек и ") + rest + unread.join(QStringLiteral(", ")) +
         QStringLiteral(" не будут перезаписаны при выходе из программы.");
}

}  // namespace

SettingsBinder::SettingsBinder(const QString& folder, const SettingsControls& controls)
    : folder_(folder), controls_(controls) {}

// Each file is read only if it exists; a file that cannot be read ends the reading there, and
// the controls keep what they hold by then. That file and every later one present are left
// as they are at the end, so that the empty controls do not replace the user's lists.
void SettingsBinder::Load() {
  struct Step {
    const char* name;
    std::function<void(const QString& path)> apply;
  };
  const Step steps[] = {
      {kGeneralFile,
       [this](const QString& path) {
         const QStringList lines = ReadLinesFile(path);
         // A key without a line empties its edit, the mask edit's "*.*" too.
         for (const auto& [key, edit] : GeneralSettings(controls_)) {
           edit->setText(LookupSetting(lines, QString::fromLatin1(key)));
         }
         controls_.archives->setChecked(LookupSetting(lines, QString::fromLatin1(kArchivesKey)) ==
                                        QLatin1String("1"));
       }},
      {kBoxBiblFile,
       [this](const QString& path) { ReplaceEntries(controls_.bibl, ReadLinesFile(path)); }},
      {kOldFileBiblFile,
       [this](const QString& path) { ReplaceEntries(controls_.old_bibl, ReadLinesFile(path)); }},
      {kFBaseFile,
       [this](const QString& path) { controls_.f_base->setPlainText(ReadTextCopyFile(path)); }},
  };
  kept_.clear();
  for (auto step = std::begin(steps); step != std::end(steps); ++step) {
    const QString path = PathIn(folder_, step->name);
    if (!IsFile(path)) continue;
    try {
      step->apply(path);
    } catch (const std::exception& error) {
      QStringList unread;
      for (auto later = step + 1; later != std::end(steps); ++later) {
        if (IsFile(PathIn(folder_, later->name))) {
          unread.push_back(QString::fromLatin1(later->name));
        }
      }
      kept_ = QStringList{QString::fromLatin1(step->name)} + unread;
      throw Error(std::string(error.what()) + '\n' + ToNative(KeptSentence(unread)));
    }
  }
}

// Every file is written anew, whether anything changed or not, but for those a read failure
// left unread; a file that cannot be written ends the writing there.
void SettingsBinder::Save() {
  const auto writes = [this](const char* name) {
    return !kept_.contains(QString::fromLatin1(name));
  };
  QDir().mkpath(folder_);  // the per-user folder may not exist yet
  if (writes(kGeneralFile)) {
    // A value holding a line break (a mask text loaded from a file) is written with it;
    // reading takes the value up to its first line break.
    QString general;
    for (const auto& [key, edit] : GeneralSettings(controls_)) {
      general += QString::fromLatin1(key) + '=' + edit->text() + "\r\n";
    }
    // Written only when ticked: the file of a user who never ticks it stays as it always was.
    if (controls_.archives->isChecked())
      general += QString::fromLatin1(kArchivesKey) + QStringLiteral("=1\r\n");
    ReplaceFileBytes(PathIn(folder_, kGeneralFile), EncodeTextFile(general));
  }
  if (writes(kFBaseFile))
    WriteTextCopyFile(PathIn(folder_, kFBaseFile), controls_.f_base->toPlainText());
  if (writes(kBoxBiblFile)) WriteLinesFile(PathIn(folder_, kBoxBiblFile), Entries(controls_.bibl));
  if (writes(kOldFileBiblFile)) {
    WriteLinesFile(PathIn(folder_, kOldFileBiblFile), Entries(controls_.old_bibl));
  }
}

}  // namespace morvelin
