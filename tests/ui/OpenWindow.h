#pragma once

#include <QApplication>
#include <QByteArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#include "FakeDialogs.h"
#include "TestFiles.h"
#include "ui/Main.h"

namespace morvelin::test {

// How far OpenWindow takes the window.
enum class Shown {
  kNo,       // made only: its settings read, nothing on screen
  kExposed,  // shown centred on its screen, and exposed
  kActive,   // also the active window, as the keyboard reaches it
};

// The window with its boxes faked by dialogs and its settings in settings_folder, taken as far
// as shown; more, when given, adds to its options first (a status clock, say). Null when a
// wait for the window failed: QVERIFY it in init(), which then skips the test function.
inline std::unique_ptr<TFormFnd> OpenWindow(FakeDialogs& dialogs, const QString& settings_folder,
                                            Shown shown = Shown::kExposed,
                                            const std::function<void(FormFndOptions&)>& more = {}) {
  FormFndOptions options;
  options.dialogs = &dialogs;
  options.settings_folder = settings_folder;
  if (more) more(options);
  auto form = std::make_unique<TFormFnd>(options);
  if (shown == Shown::kNo) return form;
  form->ShowCentered();
  if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
  if (shown == Shown::kExposed) return form;
  QApplication::setActiveWindow(form.get());
  if (!QTest::qWaitForWindowActive(form.get())) return nullptr;
  return form;
}

// The runs' journals (XDG_STATE_HOME) inside dir, for a test that reads or undoes them.
inline void KeepJournalsIn(const QTemporaryDir& dir) {
  qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
}

// What most window tests hold: a fresh folder, the faked boxes, and the window with its
// settings in that folder. A test class derives from QObject first, then from this.
class WindowFixture {
 protected:
  std::unique_ptr<QTemporaryDir> dir_;
  FakeDialogs dialogs_;
  std::unique_ptr<TFormFnd> form_;

  QString Path(const QString& relative) const { return dir_->filePath(relative); }

  // A fresh folder and fresh boxes; the last window, if any, closed first.
  void NewFolder() {
    form_.reset();
    dir_ = std::make_unique<QTemporaryDir>();
    dialogs_ = FakeDialogs();
  }
  // The window in the folder, its settings in settings/, taken as far as shown; false when
  // a wait for it failed.
  bool Open(Shown shown = Shown::kExposed, const std::function<void(FormFndOptions&)>& more = {}) {
    form_ = OpenWindow(dialogs_, Path(QStringLiteral("settings")), shown, more);
    return form_ != nullptr;
  }
};

// The Find page filled in for one file, dir/in/a.bin, that the database dir/db.txt files
// under Books: the run moves it to dir/out/Books/a.bin.
inline void PrepareOneBookFind(const QTemporaryDir& dir, TFormFnd& form) {
  // "123456789" has the published CRC-32 0xCBF43926 = 3421780262.
  WriteBytes(dir.filePath(QStringLiteral("in/a.bin")), "123456789");
  WriteBytes(dir.filePath(QStringLiteral("db.txt")), "// db\r\n03421780262;000000000009;Books\r\n");
  form.TNMain->setCurrentIndex(0);
  form.EditFileIn->setText(dir.filePath(QStringLiteral("in")));
  form.MemoFBase->setPlainText(dir.filePath(QStringLiteral("db.txt")) + "\n");
  form.EditDirRoot->setText(dir.filePath(QStringLiteral("out")));
}

}  // namespace morvelin::test
