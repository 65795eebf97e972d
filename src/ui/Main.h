#pragma once

#include "runs/frame/LeftOut.h"
#include "runs/frame/RunHost.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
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
class TFormBN;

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
// line. It is the window the runs report to. Creating it applies the settings files
// (FormCreate); destroying it writes them back (FormDestroy).
class TFormFnd : public QWidget, public RunHost {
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
  const QString& SettingsFolderPath() const { return settings_folder_; }

  // RunHost: what the runs may do with the window.
  void ShowStatus(std::string_view text) override;
  void SetNotebookEnabled(bool enabled) override;
  void ShowMessage(std::string_view text) override;
  void ChooserClear() override;
  void ChooserSetFilePath(std::string_view path) override;
  void ChooserAdd(std::string_view cp1251_name, int tag) override;
  int ChooserCount() const override;
  void ChooserShowModal() override;
  int ChooserChoice() const override;
  int ChooserTag(int entry) const override;
  // Tells the status line whether the texts that follow are per-item ones.
  void PhaseBegins(RunPhase phase) override;
  // Gathered for the one box at the end of the run (ShowLeftOut).
  void FolderUnreadable(std::string_view folder, int error_number) override;
  void NameRefused(std::string_view folder, std::string_view why) override;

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
  // Runs a run that walks folders; however it ends, what it left out is then shown in one
  // message box (before the error box of an error that ended it).
  template <typename Run>
  void ReportingLeftOut(Run run);
  void ShowLeftOut();
  void ShowErrorBox(const QString& text);
  // Gives the focus back to the control that had it when the run began, or to the notebook.
  void RestoreFocusAfterRun();
  // Paints the status line now if it holds text not yet on the screen.
  void FlushStatus();
  qint64 StatusClockMs() const;

  std::optional<QString> AskOpenFile();
  std::optional<QString> AskSaveFile();
  std::optional<QString> AskFolder(const QString& start_folder);
  // The chooser given to SetChooser, else this window's own, made on first use: a window
  // whose runs never need one does not pay for building it.
  TFormBN& Chooser() const;

  ModalDialogs* dialogs_;
  QString settings_folder_;
  // The settings files FormDestroy leaves as they are: those present at start whose content
  // never reached the controls, as a read failed.
  QStringList settings_kept_;
  // Mutable as Chooser() makes the chooser on first use, and the run's read-only questions
  // (how many names, which was chosen) may be that first use.
  mutable TFormBN* chooser_ = nullptr;
  mutable std::unique_ptr<TFormBN> own_chooser_;
  // The name each file dialog opens with: the last one confirmed in it.
  QString open_dialog_file_name_;
  QString save_dialog_file_name_;
  std::function<qint64()> status_clock_;
  QElapsedTimer status_since_start_;
  // When the status line was last painted; nothing before the first paint.
  std::optional<qint64> status_painted_at_;
  bool status_pending_ = false;
  // The texts shown now are a run's per-item texts (IsPerItemPhase); none outside a run.
  bool status_per_item_ = false;
  // The control that had the focus when the running run disabled the notebook.
  QPointer<QWidget> focus_before_run_;
  // What the run under way has left out so far.
  LeftOutFolders left_out_;

 public:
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
