#include "ui/WindowRunHost.h"

#include "ui/Dialogs.h"
#include "ui/StatusLine.h"
#include "ui/TextFiles.h"
#include "ui/UnitBestName.h"
#include "ui/WindowChooser.h"

#include <QTabWidget>
#include <QWidget>

#include <string>

namespace morvelin {

WindowRunHost::WindowRunHost(QWidget* window, QTabWidget* notebook, ModalDialogs& dialogs,
                             StatusLine& status, WindowChooser& chooser)
    : window_(window), notebook_(notebook), dialogs_(dialogs), status_(status), chooser_(chooser) {}

void WindowRunHost::ShowStatus(std::string_view text) { status_.Show(text); }

void WindowRunHost::PhaseBegins(RunPhase phase) { status_.PhaseBegins(phase); }

void WindowRunHost::SetNotebookEnabled(bool enabled) {
  if (enabled == notebook_->isEnabledTo(window_)) return;
  if (!enabled) {
    // Qt takes the focus off a control that is disabled, and the window then gives it to the
    // exit button, the one control left: after the run Space would end the program and
    // Ctrl+Z would do nothing. The control is remembered here and given the focus back.
    focus_before_run_ = window_->focusWidget();
    notebook_->setEnabled(false);
    return;
  }
  notebook_->setEnabled(true);
  RestoreFocusAfterRun();
}

void WindowRunHost::RestoreFocusAfterRun() {
  QWidget* control = focus_before_run_.data();
  focus_before_run_.clear();
  // Only a control of the notebook that can still take the focus; else the notebook itself
  // (its tabs), where Space and Return neither start a run nor end the program. Never the
  // exit button: a run started from there (Ctrl+Z) comes back to the page.
  const bool usable = control != nullptr && notebook_->isAncestorOf(control) &&
                      control->isEnabled() && control->isVisible() &&
                      control->focusPolicy() != Qt::NoFocus;
  (usable ? control : notebook_)->setFocus(Qt::OtherFocusReason);
}

void WindowRunHost::ShowMessage(std::string_view text) {
  status_.Flush();
  dialogs_.ShowMessage(window_, FromNative(text));
}

void WindowRunHost::ChooserClear() { chooser_.Get().ClearNames(); }

void WindowRunHost::ChooserSetFilePath(std::string_view path) {
  chooser_.Get().FilePath.assign(path);
}

void WindowRunHost::ChooserAdd(std::string_view name, int tag) {
  chooser_.Get().AddName(name, tag);
}

int WindowRunHost::ChooserCount() const { return chooser_.Get().NameCount(); }

void WindowRunHost::ChooserShowModal() {
  status_.Flush();
  chooser_.Get().ShowModal();
}

int WindowRunHost::ChooserChoice() const { return chooser_.Get().Choice; }

int WindowRunHost::ChooserTag(int entry) const { return chooser_.Get().NameTag(entry); }

void WindowRunHost::FolderUnreadable(std::string_view folder, int error_number) {
  left_out_.Unreadable(folder, error_number);
}

void WindowRunHost::NameRefused(std::string_view folder, std::string_view why) {
  left_out_.Refused(folder, why);
}

void WindowRunHost::ShowLeftOut(bool* offer_utf8) {
  if (offer_utf8 != nullptr) *offer_utf8 = false;
  if (left_out_.Empty()) return;
  const std::string text = left_out_.Message();
  const bool offer = offer_utf8 != nullptr && left_out_.Utf8WouldHoldSome();
  left_out_.Clear();
  if (!offer) return ShowMessage(text);
  status_.Flush();
  *offer_utf8 = dialogs_.AskYesNo(window_, FromNative(text + std::string(kWriteUtf8Question)));
}

}  // namespace morvelin
