// Ctrl+Z on the Find page: asks whether the last run's files go back, then puts them back
// through the undo run, with the window as its host.
#include "FakeDialogs.h"
#include "OpenWindow.h"
#include "TestFiles.h"
#include "platform/JournalFile.h"
#include "runs/journal/JournalList.h"
#include "ui/Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using morvelin::TFormFnd;
using morvelin::test::KeepJournalsIn;
using morvelin::test::PrepareOneBookFind;
using morvelin::test::Shown;
using morvelin::test::WindowFixture;
using morvelin::test::WriteBytes;

namespace {

const QString kCompleted = QStringLiteral("Операция завершена... ");

}  // namespace

class UndoKeyTest : public QObject, public WindowFixture {
  Q_OBJECT

 private:
  void PressCtrlZ(QWidget* on) {
    on->setFocus();
    QTest::keyClick(on, Qt::Key_Z, Qt::ControlModifier);
  }

  void RunFind() {
    PrepareOneBookFind(*dir_, *form_);
    QTest::mouseClick(form_->ButtonExe, Qt::LeftButton);
    QVERIFY(QFile::exists(Path("out/Books/a.bin")));
  }

 private slots:
  void init() {
    NewFolder();
    KeepJournalsIn(*dir_);
    QVERIFY(Open(Shown::kActive));
  }
  void cleanup() { form_.reset(); }

  // The question names the run: when it started, its folders and the files still out.
  QString Question() const {
    const auto run = morvelin::NewestRunWithFilesOut(morvelin::JournalFolderPath());
    if (!run) return {};
    return QStringLiteral("Вернуть на прежние места файлы запуска ") +
           QString::fromStdString(morvelin::StartedText(run->started)) +
           QStringLiteral(" (1)?\nПапка с файлами: ") + Path("in") +
           QStringLiteral("\nПапка куда переносили: ") + Path("out");
  }

  void answeredNoNothingMovesAnsweredYesTheFileGoesBack() {
    RunFind();
    const QString question = Question();
    QVERIFY(question.contains(QStringLiteral(" UTC (1)?")));
    PressCtrlZ(form_->ButtonExe);
    QCOMPARE(dialogs_.questions, QStringList({question}));
    QVERIFY(QFile::exists(Path("out/Books/a.bin")));

    dialogs_.yes_no = {true};
    PressCtrlZ(form_->CBoxSubDir);
    QCOMPARE(dialogs_.questions.size(), 2);
    QVERIFY(QFile::exists(Path("in/a.bin")));
    QVERIFY(!QDir(Path("out/Books")).exists());
    QCOMPARE(form_->StatusPanel1->text(), kCompleted);
    QVERIFY(form_->TNMain->isEnabled());
    QVERIFY(dialogs_.messages.isEmpty());
    QVERIFY(dialogs_.errors.isEmpty());

    // All back: no question, no run is left to put back.
    PressCtrlZ(form_->ButtonExe);
    QCOMPARE(dialogs_.questions.size(), 2);
    QCOMPARE(dialogs_.messages,
             QStringList({QStringLiteral("Нет запуска, файлы которого можно вернуть ")}));
  }

  // A later run that moved nothing (its target existed) does not hide the run before it.
  void aLaterRunThatMovedNothingIsPassedOver() {
    RunFind();
    const QString question = Question();
    WriteBytes(Path("in/a.bin"), "123456789");
    QTest::mouseClick(form_->ButtonExe, Qt::LeftButton);
    QCOMPARE(dialogs_.messages.size(), 1);
    QVERIFY(dialogs_.messages.front().startsWith(QStringLiteral("Ошибка! файл уже существует")));
    // The second copy goes, so that the first has its place to go back to.
    QVERIFY(QFile::remove(Path("in/a.bin")));
    dialogs_.messages.clear();
    dialogs_.yes_no = {true};
    PressCtrlZ(form_->ButtonExe);
    QCOMPARE(dialogs_.questions, QStringList({question}));
    QVERIFY(dialogs_.messages.isEmpty());
    QVERIFY(!QFile::exists(Path("out/Books/a.bin")));
    QVERIFY(QFile::exists(Path("in/a.bin")));
  }

  void aConflictIsAMessageBox() {
    RunFind();
    WriteBytes(Path("out/Books/a.bin"), "987654321");
    dialogs_.yes_no = {true};
    PressCtrlZ(form_->ButtonExe);
    QCOMPARE(dialogs_.messages,
             QStringList({QStringLiteral("Файл изменён после переноса, не возвращён!(Error) ") +
                          Path("out/Books/a.bin")}));
    QVERIFY(!QFile::exists(Path("in/a.bin")));
  }

  void onlyOnTheFindPageAndNotInsideAnEditField() {
    RunFind();
    form_->TNMain->setCurrentIndex(1);
    PressCtrlZ(form_->ButtonStartExp);
    QVERIFY(dialogs_.questions.isEmpty());
    form_->TNMain->setCurrentIndex(0);
    form_->EditDirRoot->setText(Path("out"));
    PressCtrlZ(form_->EditDirRoot);
    QVERIFY(dialogs_.questions.isEmpty());
  }

  void withoutAnyRunItSaysSo() {
    form_->TNMain->setCurrentIndex(0);
    PressCtrlZ(form_->ButtonExe);
    QVERIFY(dialogs_.questions.isEmpty());
    QCOMPARE(dialogs_.messages,
             QStringList({QStringLiteral("Нет запуска, файлы которого можно вернуть ")}));
  }
};

QTEST_MAIN(UndoKeyTest)
#include "UndoKey_test.moc"
