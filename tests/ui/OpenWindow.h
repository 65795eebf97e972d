#pragma once

#include <QApplication>
#include <QByteArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "FakeDialogs.h"
#include "TestFiles.h"
#include "ui/Main.h"

namespace morvelin::test {

// The window as the keyboard reaches it: shown, exposed and active, its boxes faked, its
// settings and its journals (XDG_STATE_HOME) inside dir. A wait that fails fails the test.
inline void OpenActiveWindow(const QTemporaryDir& dir, FakeDialogs& dialogs,
                             std::unique_ptr<TFormFnd>& form) {
  qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
  dialogs = FakeDialogs();
  FormFndOptions options;
  options.dialogs = &dialogs;
  options.settings_folder = dir.filePath(QStringLiteral("settings"));
  form = std::make_unique<TFormFnd>(options);
  form->ShowCentered();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QApplication::setActiveWindow(form.get());
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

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
