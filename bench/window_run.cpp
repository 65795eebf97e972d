// Whole-run driver for the window benchmark (bench/groups/window.sh times it).
//
//   morvelin_window_run window|host INPUT DATABASE ROOT
//
// Runs one identification run, mode 0 with subfolders: "window" sets the main window's
// controls and clicks its start button (the window shown, on the platform QT_QPA_PLATFORM
// names), "host" calls IdentifyFiles with the tests' recording host and the fingerprint
// sources the window takes (FingerprintSources, the identification's default threads). Prints
// "seconds=<wall time of the run> files_left=<files not moved>". Exit status 1 when the run
// ends with an error.

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "runs/fingerprints/FingerprintSources.h"
#include "runs/identify/IdentifyFiles.h"
#include "support/RecordingHost.h"
#include "ui/Dialogs.h"
#include "ui/Main.h"
#include "ui/RadioGroup.h"

namespace {

using Clock = std::chrono::steady_clock;

// Message boxes counted instead of shown: nobody is there to close them.
class CountingDialogs : public morvelin::ModalDialogs {
 public:
  int messages = 0;
  QString error;
  void ShowMessage(QWidget*, const QString&) override { ++messages; }
  void ShowError(QWidget*, const QString& text) override { error = text; }
  std::optional<QString> OpenFile(QWidget*, const QStringList&, const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> SaveFile(QWidget*, const QStringList&, const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> PickFolder(QWidget*, const QString&, const QString&) override {
    return std::nullopt;
  }
  void OpenDocument(const QString&) override {}
};

int FilesLeft(const QString& folder) {
  int count = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: morvelin_window_run window|host INPUT DATABASE ROOT\n", stderr);
    return 2;
  }
  QApplication app(argc, argv);
  const std::string how = argv[1];
  const QString input = QString::fromLocal8Bit(argv[2]);
  double seconds = 0;
  if (how == "window") {
    QTemporaryDir settings;
    CountingDialogs dialogs;
    morvelin::FormFndOptions options;
    options.dialogs = &dialogs;
    options.settings_folder = settings.path();
    morvelin::TFormFnd form(options);
    form.ShowCentered();
    QApplication::processEvents();
    form.EditFileIn->setText(input);
    form.CBoxSubDir->setChecked(true);
    form.MemoFBase->setPlainText(QString::fromLocal8Bit(argv[3]));
    form.EditDirRoot->setText(QString::fromLocal8Bit(argv[4]));
    form.RGExe->SetItemIndex(0);
    const auto start = Clock::now();
    form.ButtonExe->click();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!dialogs.error.isEmpty()) {
      std::fprintf(stderr, "morvelin_window_run: %s\n", qPrintable(dialogs.error));
      return 1;
    }
  } else if (how == "host") {
    morvelin::IdentifySettings settings;
    settings.input_folder = argv[2];
    settings.include_subfolders = true;
    settings.database_files = {argv[3]};
    settings.destination_root = argv[4];
    settings.placement_mode = 0;
    morvelin::test::RecordingHost host;
    host.record_statuses = false;
    const auto start = Clock::now();
    try {
      morvelin::FingerprintSources sources(morvelin::IdentifyPlan(settings.input_folder));
      morvelin::IdentifyOptions options;
      sources.Equip(options);
      morvelin::IdentifyFiles(settings, host, options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "morvelin_window_run: %s\n", e.what());
      return 1;
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } else {
    std::fputs("usage: morvelin_window_run window|host INPUT DATABASE ROOT\n", stderr);
    return 2;
  }
  std::printf("seconds=%.4f files_left=%d\n", seconds, FilesLeft(input));
  return 0;
}
