#include "ui/Main.h"

#include "platform/FileSystem.h"
#include "platform/JournalFile.h"
#include "runs/export/Export.h"
#include "runs/fingerprints/FingerprintSources.h"
#include "runs/frame/RunTexts.h"
#include "runs/identify/IdentifyFiles.h"
#include "runs/journal/Journal.h"
#include "runs/journal/JournalList.h"
#include "runs/journal/Undo.h"
#include "ui/Dialogs.h"
#include "ui/ListBoxes.h"
#include "ui/RadioGroup.h"
#include "ui/SettingsBinder.h"
#include "ui/SettingsFiles.h"
#include "ui/StatusLine.h"
#include "ui/TextFiles.h"
#include "ui/WindowChooser.h"
#include "ui/WindowRunHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>

namespace morvelin {

namespace {

const QString kPickFolderPrompt = QStringLiteral(" Выбор папки ");

void DeleteSelected(QListWidget* list) {
  const QList<QListWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty()) return;
  delete list->takeItem(list->row(selected.front()));
  // Qt moves the current entry, and with it the selection, to the entry that follows; the
  // list leaves nothing selected instead, so that a second click deletes nothing.
  list->setCurrentRow(-1);
  list->clearSelection();
}

// The lines of a multi-line edit as the runs read them: a line break at the very end adds no
// empty line; any other empty line counts.
std::vector<std::string> MemoLines(const QPlainTextEdit* memo) {
  QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return ToNative(lines);
}

}  // namespace

TFormFnd::TFormFnd(const FormFndOptions& options, QWidget* parent)
    : QWidget(parent),
      dialogs_(options.dialogs != nullptr ? options.dialogs : &TheQtDialogs()),
      chooser_(std::make_unique<WindowChooser>(dialogs_)),
      OpenTextFileDialogB(TextFileDialog::Kind::kOpen, *dialogs_),
      SaveTextFileDialogB(TextFileDialog::Kind::kSave, *dialogs_) {
  BuildControls();
  status_ = std::make_unique<StatusLine>(StatusPanel1, options.status_clock);
  host_ = std::make_unique<WindowRunHost>(this, TNMain, *dialogs_, *status_, *chooser_);
  settings_ = std::make_unique<SettingsBinder>(
      options.settings_folder.isEmpty() ? SettingsFolder::Resolve() : options.settings_folder,
      SettingsControls{EditFileIn, EditDirRoot, EditOutFile, EditExBibl, ListBoxBibl,
                       ListBoxOldFileBibl, MemoFBase, CBoxArchives});
  ConnectHandlers();
  ConnectDropTargets();
  Guarded(&TFormFnd::FormCreate);
}

TFormFnd::~TFormFnd() { Guarded(&TFormFnd::FormDestroy); }

void TFormFnd::SetChooser(TFormBN* chooser) { chooser_->Set(chooser); }

const QString& TFormFnd::SettingsFolderPath() const { return settings_->Folder(); }

void TFormFnd::ShowStatus(std::string_view text) { status_->Show(text); }

RunHost& TFormFnd::Host() { return *host_; }

void TFormFnd::FormCreate() { settings_->Load(); }

void TFormFnd::FormDestroy() { settings_->Save(); }

void TFormFnd::ShowCentered() {
  if (QScreen* screen = this->screen()) {
    const QRect frame = frameGeometry();
    move(screen->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
  }
  show();
}

template <typename Handler>
void TFormFnd::Guarded(Handler handler) {
  try {
    (this->*handler)();
    status_->Flush();
  } catch (const std::exception& error) {
    ShowErrorBox(QString::fromUtf8(error.what()));
  }
}

void TFormFnd::ShowErrorBox(const QString& text) {
  status_->Flush();
  dialogs_->ShowError(isVisible() ? this : nullptr, text);
}

void TFormFnd::ConnectHandlers() {
  const auto on_click = [this](QPushButton* button, void (TFormFnd::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] { Guarded(handler); });
  };
  on_click(ButtonFileIn, &TFormFnd::ButtonFileInClick);
  on_click(ButtonSelDirRoot, &TFormFnd::ButtonSelDirRootClick);
  on_click(ButtonAdd, &TFormFnd::ButtonAddClick);
  on_click(ButtonClear, &TFormFnd::ButtonClearClick);
  on_click(ButtonExe, &TFormFnd::ButtonExeClick);
  on_click(ButtonAddBibl, &TFormFnd::ButtonAddBiblClick);
  on_click(ButtonDelBibl, &TFormFnd::ButtonDelBiblClick);
  on_click(ButtonClearBibl, &TFormFnd::ButtonClearBiblClick);
  on_click(ButtonLoadExBibl, &TFormFnd::ButtonLoadExBiblClick);
  on_click(ButtonSaveExBibl, &TFormFnd::ButtonSaveExBiblClick);
  on_click(ButtonSelOutFile, &TFormFnd::ButtonSelOutFileClick);
  on_click(ButtonAddOld, &TFormFnd::ButtonAddOldClick);
  on_click(ButtonDelOld, &TFormFnd::ButtonDelOldClick);
  on_click(ButtonClearOld, &TFormFnd::ButtonClearOldClick);
  on_click(ButtonSaveAsOld, &TFormFnd::ButtonSaveAsOldClick);
  on_click(ButtonLoadOld, &TFormFnd::ButtonLoadOldClick);
  on_click(ButtonStartExp, &TFormFnd::ButtonStartExpClick);
  on_click(BExit, &TFormFnd::BExitClick);
  // Wherever the focus is in the window while the Find page is shown: on its controls, on the
  // notebook's tabs, on the exit button. The page is hidden while another one is shown and
  // disabled while a run works, and Qt then leaves the key alone. An edit field keeps Ctrl+Z
  // for its own text: it claims the key before any shortcut sees it.
  auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), TNMain->widget(0));
  undo->setContext(Qt::WindowShortcut);
  connect(undo, &QShortcut::activated, this, [this] { Guarded(&TFormFnd::UndoLastRunKey); });
}

std::optional<QString> TFormFnd::AskFolder(const QString& start_folder) {
  const bool preselect = !start_folder.isEmpty() && FolderExists(ToNative(start_folder));
  return dialogs_->PickFolder(this, kPickFolderPrompt, preselect ? start_folder : QString());
}

void TFormFnd::ButtonFileInClick() {
  if (auto folder = AskFolder(EditFileIn->text())) EditFileIn->setText(*folder);
}

void TFormFnd::ButtonSelDirRootClick() {
  if (auto folder = AskFolder(EditDirRoot->text())) EditDirRoot->setText(*folder);
}

void TFormFnd::ButtonAddClick() {
  if (auto file = OpenTextFileDialogB.Execute(this)) AddDatabaseFile(*file);
}

void TFormFnd::AddDatabaseFile(const QString& file) {
  const QString text = MemoFBase->toPlainText();
  if (text.isEmpty() || text.endsWith(QLatin1Char('\n'))) {
    MemoFBase->setPlainText(text + file + QLatin1Char('\n'));
  } else {
    MemoFBase->setPlainText(text + QLatin1Char('\n') + file);
  }
}

void TFormFnd::ButtonClearClick() { MemoFBase->clear(); }

void TFormFnd::ButtonExeClick() {
  IdentifySettings settings;
  settings.input_folder = ToNative(EditFileIn->text());
  settings.include_subfolders = CBoxSubDir->isChecked();
  settings.look_in_archives = CBoxArchives->isChecked();
  settings.database_files = MemoLines(MemoFBase);
  settings.offer_several_names = CheckBoxDubl->isChecked();
  settings.placement_mode = RGExe->ItemIndex();
  settings.destination_root = ToNative(EditDirRoot->text());
  JournalWriter journal(JournalFolderPath(), settings);
  host_->ReportingLeftOut([&] {
    FingerprintSources sources(IdentifyPlan(settings.input_folder));
    IdentifyOptions options;
    sources.Equip(options);
    options.extraction_threads = ExtractionThreads(sources.Threads());
    options.journal = &journal;
    IdentifyFiles(settings, *host_, options);
  });
  journal.Close();
}

void TFormFnd::UndoLastRunKey() {
  // The newest run whose files are not all back: a later run that moved nothing, or one put
  // back already, does not hide it.
  const std::optional<JournalSummary> run = NewestRunWithFilesOut(JournalFolderPath());
  if (!run) {
    host_->ShowMessage(kNoRunToUndoMessage);
    return;
  }
  if (!dialogs_->AskYesNo(this, QString::fromUtf8(UndoRunQuestion(*run).c_str()))) return;
  (void)UndoJournal(run->path, *host_);
}

void TFormFnd::ButtonAddBiblClick() {
  // Always from no folder at all, whatever was chosen before.
  if (auto folder = dialogs_->PickFolder(this, kPickFolderPrompt, QString())) {
    ListBoxBibl->addItem(*folder);
  }
}

void TFormFnd::ButtonDelBiblClick() { DeleteSelected(ListBoxBibl); }

void TFormFnd::ButtonClearBiblClick() { ListBoxBibl->clear(); }

void TFormFnd::ButtonLoadExBiblClick() {
  auto file = OpenTextFileDialogB.Execute(this);
  if (!file) return;
  QString text;
  for (const QString& line : ReadLinesFile(*file)) text += line + QStringLiteral("\r\n");
  EditExBibl->setText(text);
}

void TFormFnd::ButtonSaveExBiblClick() {
  if (auto file = SaveTextFileDialogB.Execute(this))
    WriteLinesFile(*file, SplitTextLines(EditExBibl->text()));
}

void TFormFnd::ButtonSelOutFileClick() {
  if (auto file = OpenTextFileDialogB.Execute(this)) EditOutFile->setText(*file);
}

void TFormFnd::ButtonAddOldClick() {
  if (auto file = OpenTextFileDialogB.Execute(this)) ListBoxOldFileBibl->addItem(*file);
}

void TFormFnd::ButtonDelOldClick() { DeleteSelected(ListBoxOldFileBibl); }

void TFormFnd::ButtonClearOldClick() { ListBoxOldFileBibl->clear(); }

void TFormFnd::ButtonSaveAsOldClick() {
  // The open dialog chooses where the list is saved, the save dialog where it is loaded
  // from: the window has always paired them so.
  if (auto file = OpenTextFileDialogB.Execute(this))
    WriteLinesFile(*file, Entries(ListBoxOldFileBibl));
}

void TFormFnd::ButtonLoadOldClick() {
  if (auto file = SaveTextFileDialogB.Execute(this))
    ReplaceEntries(ListBoxOldFileBibl, ReadLinesFile(*file));
}

void TFormFnd::ButtonStartExpClick() {
  ExportSettings settings;
  settings.output_path = ToNative(EditOutFile->text());
  settings.mask_text = ToNative(EditExBibl->text());
  settings.library_roots = ToNative(Entries(ListBoxBibl));
  settings.old_databases = ToNative(Entries(ListBoxOldFileBibl));
  std::optional<std::string> cache_error;
  const auto run = [&] {
    FingerprintSources sources(LibraryPlan(FingerprintRun::kExport, settings.library_roots,
                                           settings.mask_text, DefaultFingerprintCachePath()));
    ExportOptions options;
    sources.Equip(options);
    const ExportEnd end = StartExport(RGTypeExp->ItemIndex(), settings, *host_, options);
    sources.Stop();
    // One that stopped at a message before its output file was open walked nothing, so no
    // file of it may count as gone.
    cache_error = sources.FinishCache(end == ExportEnd::kWritten);
  };
  bool utf8 = false;
  host_->ReportingLeftOut(run, &utf8);
  // Names Windows-1251 could not hold: the same export once more, in UTF-8, if the user
  // wants it so.
  if (utf8) {
    settings.format = OutputFormat::kUtf8;
    host_->ReportingLeftOut(run);
  }
  // The database is written by now; the cache only costs the next export its speed.
  if (cache_error) host_->ShowMessage(std::string(kCacheNotSavedMessage) + *cache_error);
}

void TFormFnd::BExitClick() {
  // Sleeping v div 40 ms per step: 686 ms over the 206 steps from 255 down to 50.
  for (int v = 255; v >= 50; --v) {
    setWindowOpacity(v / 255.0);
    repaint();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(v / 40));
  }
  close();
}

}  // namespace morvelin
