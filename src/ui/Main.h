#pragma once

#include "runs/frame/RunHost.h"
#include "ui/TextFileDialog.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;

namespace morvelin {

class ModalDialogs;
class RadioGroup;
class SettingsBinder;
class StatusLine;
class TFormBN;
class WindowChooser;
class WindowRunHost;

struct FormFndOptions {
  // The message boxes, file dialogs and folder picker; nullptr for Qt's own.
  ModalDialogs* dialogs = nullptr;
  // The folder of the settings files; "" to find it as SettingsFolder::Resolve does.
  QString settings_folder;
  // Milliseconds of a steady clock, for the status line's paint throttle; empty for the
  // real one.
  std::function<qint64()> status_clock;
};

// The main window FormFnd: the Find, Export and Help pages, the exit button and the status
// line. Its runs report to it through its run host. Creating it applies the settings files
// (FormCreate); destroying it writes them back (FormDestroy).
class TFormFnd : public QWidget {
  Q_OBJECT

 public:
  explicit TFormFnd(const FormFndOptions& options = {}, QWidget* parent = nullptr);
  ~TFormFnd() override;

  // The chooser FormBN, made right after this window. Without one, the window makes its own
  // when a run first needs it.
  void SetChooser(TFormBN* chooser);
  // Centres the window on its screen and shows it.
  void ShowCentered();
  // The folder the settings files are read from and written to.
  const QString& SettingsFolderPath() const;

  // Puts the text (native) into the status line's second panel; a run's per-item texts are
  // painted at most every few tens of milliseconds, every other text at once.
  void ShowStatus(std::string_view text);
  // What the runs started here may do with the window.
  RunHost& Host();

  // Applies and writes the settings files.
  void FormCreate();
  void FormDestroy();

  // The click handlers, each named after its button.
  void ButtonFileInClick();
  void ButtonSelDirRootClick();
  void ButtonAddClick();
  void ButtonClearClick();
  void ButtonExeClick();
  void ButtonAddBiblClick();
  void ButtonDelBiblClick();
  void ButtonClearBiblClick();
  void ButtonLoadExBiblClick();
  void ButtonSaveExBiblClick();
  void ButtonSelOutFileClick();
  void ButtonAddOldClick();
  void ButtonDelOldClick();
  void ButtonClearOldClick();
  void ButtonSaveAsOldClick();
  void ButtonLoadOldClick();
  void ButtonStartExpClick();
  void BExitClick();
  // Ctrl+Z on the Find page: asks whether to put back the files of the last run, then does.
  void UndoLastRunKey();

 private:
  // MainLayout.cpp: every control with its drawn place, texts and initial values.
  void BuildControls();
  void BuildFindPage(QWidget* page);
  void BuildExportPage(QWidget* page);
  void BuildHelpPage(QWidget* page);
  void ConnectHandlers();
  // MainDrops.cpp: files and folders dropped from a file manager onto the fields and lists.
  void ConnectDropTargets();
  // Appends a database file to MemoFBase, on a line of its own, as the Add button does.
  void AddDatabaseFile(const QString& file);

  // Runs a handler; an error that ends it is shown in the error box and the window goes on.
  template <typename Handler>
  void Guarded(Handler handler);
  void ShowErrorBox(const QString& text);

  std::optional<QString> AskFolder(const QString& start_folder);

  ModalDialogs* dialogs_;
  // Made once the controls they work on are built.
  std::unique_ptr<StatusLine> status_;
  std::unique_ptr<WindowChooser> chooser_;
  std::unique_ptr<WindowRunHost> host_;
  std::unique_ptr<SettingsBinder> settings_;

 public:
  // The two file dialogs the handlers share.
  TextFileDialog OpenTextFileDialogB;
  TextFileDialog SaveTextFileDialogB;

  // The controls, named as the window was drawn.
  QTabWidget* TNMain;
  QGroupBox* GBExit;
  QPushButton* BExit;
  QStatusBar* StatusBar;
  QLabel* StatusPanel0;
  QLabel* StatusPanel1;

  QGroupBox* GBoxInFile;
  QLineEdit* EditFileIn;
  QCheckBox* CBoxSubDir;
  QCheckBox* CBoxArchives;
  QPushButton* ButtonFileIn;
  QGroupBox* GroupBoxBase;
  QPlainTextEdit* MemoFBase;
  QPushButton* ButtonAdd;
  QPushButton* ButtonClear;
  QGroupBox* GBoxRoot;
  QLineEdit* EditDirRoot;
  QPushButton* ButtonSelDirRoot;
  QGroupBox* GBoxExe;
  RadioGroup* RGExe;
  QCheckBox* CheckBoxDubl;
  QPushButton* ButtonExe;

  QGroupBox* GBoxBibl;
  QListWidget* ListBoxBibl;
  QPushButton* ButtonAddBibl;
  QPushButton* ButtonDelBibl;
  QPushButton* ButtonClearBibl;
  QLabel* Label3;
  QLineEdit* EditExBibl;
  QPushButton* ButtonLoadExBibl;
  QPushButton* ButtonSaveExBibl;
  QGroupBox* GroupBoxOutFile;
  QLineEdit* EditOutFile;
  QPushButton* ButtonSelOutFile;
  QGroupBox* GroupBoxTypeExp;
  RadioGroup* RGTypeExp;
  QGroupBox* GroupBoxOld;
  QListWidget* ListBoxOldFileBibl;
  QPushButton* ButtonAddOld;
  QPushButton* ButtonDelOld;
  QPushButton* ButtonClearOld;
  QPushButton* ButtonSaveAsOld;
  QPushButton* ButtonLoadOld;
  QPushButton* ButtonStartExp;

  QGroupBox* GBoxAbout;
  QLabel* ImageLogo;
  QLabel* Label1;
  QGroupBox* GroupBoxHelp;
  QPlainTextEdit* MemoHelp;
};

// The usage text of the Help page.
QString HelpText();

}  // namespace morvelin
