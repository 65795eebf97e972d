#pragma once

#include <QString>
#include <QStringList>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace morvelin {

// The controls whose content the settings files keep.
struct SettingsControls {
  QLineEdit* file_in;      // EditFileIn
  QLineEdit* dir_root;     // EditDirRoot
  QLineEdit* out_file;     // EditOutFile
  QLineEdit* ex_bibl;      // EditExBibl
  QListWidget* bibl;       // ListBoxBibl
  QListWidget* old_bibl;   // ListBoxOldFileBibl
  QPlainTextEdit* f_base;  // MemoFBase
  QCheckBox* archives;     // CBoxArchives, kept in the general file under kArchivesKey
};

// The general file's key of the archives box: "1" ticked, anything else (or no line) not;
// written only when ticked.
inline constexpr const char* kArchivesKey = "CBoxArchivesChecked";

// The four settings files of one folder, read into the window's controls once at its
// creation and written back from them once at its destruction.
class SettingsBinder {
 public:
  SettingsBinder(const QString& folder, const SettingsControls& controls);

  const QString& Folder() const { return folder_; }
  // Applies the files present to the controls; throws the error of a file that cannot be
  // read, which ends the reading there.
  void Load();
  // Writes every file anew from the controls; throws the error of a file that cannot be
  // written, which ends the writing there.
  void Save();

 private:
  QString folder_;
  SettingsControls controls_;
  // The files Save leaves as they are: those present at start whose content never reached
  // the controls, as a read failed.
  QStringList kept_;
};

}  // namespace morvelin
