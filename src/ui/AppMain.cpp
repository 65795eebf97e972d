// The window program: the main window, then the chooser, the event loop, and the shutdown in
// the reverse order, so the main window writes the settings files last.
#include "ui/Main.h"
#include "ui/Translations.h"
#include "ui/UnitBestName.h"

#include "app/Version.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  // The one option of the window program; it needs no display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("morvelin %s\n", morvelin::kVersion);
    return 0;
  }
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
  // Lets a script start the installed program and end it at once, having read and written the
  // settings files as a session does, without anybody closing the window.
  if (Set("MORVELIN_QUIT_AT_START")) QTimer::singleShot(0, &app, &QCoreApplication::quit);
  const int result = QApplication::exec();

  delete form_bn;
  delete form_fnd;  // writes the settings files
  return result;
}
