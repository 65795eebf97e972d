#pragma once

#include "runs/frame/LeftOut.h"
#include "runs/frame/RunHost.h"

#include <QPointer>

#include <string_view>

class QTabWidget;
class QWidget;

namespace morvelin {

class ModalDialogs;
class StatusLine;
class WindowChooser;

// What the runs started from a window may do with it: its status line, its notebook, its
// message box and its best-name chooser. It also gathers what a run leaves out, for one box
// at the run's end.
// Asked after the names an export left out, when UTF-8 could hold them.
inline constexpr std::string_view kWriteUtf8Question =
    "\n\nUTF-8 может записать эти имена как есть. Записать базу в UTF-8 вместо Windows-1251?";

class WindowRunHost : public RunHost {
 public:
  // window: the owner of the boxes and the keeper of the focus; notebook: the page holder a
  // run disables. Everything given must outlive the host.
  WindowRunHost(QWidget* window, QTabWidget* notebook, ModalDialogs& dialogs, StatusLine& status,
                WindowChooser& chooser);

  void ShowStatus(std::string_view text) override;
  void PhaseBegins(RunPhase phase) override;
  void SetNotebookEnabled(bool enabled) override;
  void ShowMessage(std::string_view text) override;
  void ChooserClear() override;
  void ChooserSetFilePath(std::string_view path) override;
  void ChooserAdd(std::string_view name, int tag) override;
  int ChooserCount() const override;
  void ChooserShowModal() override;
  int ChooserChoice() const override;
  int ChooserTag(int entry) const override;
  void FolderUnreadable(std::string_view folder, int error_number) override;
  void NameRefused(std::string_view folder, std::string_view why) override;

  // Runs a run that walks folders; however it ends, what it left out is then shown in one
  // message box (before the error box of an error that ended it). offer_utf8, when given,
  // is set when a run that finished left out folders only Windows-1251 could not name, and
  // the user, asked in that box, wants the database written in UTF-8 instead.
  template <typename Run>
  void ReportingLeftOut(Run run, bool* offer_utf8 = nullptr) {
    left_out_.Clear();
    try {
      run();
    } catch (...) {
      ShowLeftOut(nullptr);
      throw;
    }
    ShowLeftOut(offer_utf8);
  }

 private:
  void ShowLeftOut(bool* offer_utf8);
  // Gives the focus back to the control that had it when the run began, or to the notebook.
  void RestoreFocusAfterRun();

  QWidget* window_;
  QTabWidget* notebook_;
  ModalDialogs& dialogs_;
  StatusLine& status_;
  WindowChooser& chooser_;
  // The control that had the focus when the running run disabled the notebook.
  QPointer<QWidget> focus_before_run_;
  // What the run under way has left out so far.
  LeftOutFolders left_out_;
};

}  // namespace morvelin
