// The window program: the main window, then the chooser, the event loop, and the shutdown in
// the reverse order, so the main window writes the settings files last.
#include "ui/Main.h"
#include "ui/Translations.h"
#include "ui/UnitBestName.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  // Without a display Qt aborts with a core dump; say what is missing instead.
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
    std::fputs(
        "morvelin: no graphical display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "start it from a desktop session.\n",
        stderr);
    return 1;
  }
  QApplication app(argc, argv);
  morvelin::InstallRussianTranslation(app);

  auto* form_fnd = new morvelin::TFormFnd();
  auto* form_bn = new morvelin::TFormBN();
  form_fnd->SetChooser(form_bn);
  form_fnd->ShowCentered();
  const int result = QApplication::exec();

  delete form_bn;
  delete form_fnd;  // writes the settings files
  return result;
}
