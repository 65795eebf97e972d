// The keyboard after a run. The notebook is disabled while a run works, and Qt then hands the
// focus to the one control left, the exit button; a run must give it back, so that the next
// key goes where it went before (Space on the exit button would end the program, and Ctrl+Z
// would do nothing). Every key here is a real key event sent to the focused widget.
#include "FakeDialogs.h"
#include "OpenWindow.h"
#include "TestFiles.h"
#include "ui/Main.h"
#include "ui/RadioGroup.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using morvelin::TFormFnd;
using morvelin::test::KeepJournalsIn;
using morvelin::test::PrepareOneBookFind;
using morvelin::test::Shown;
using morvelin::test::WindowFixture;
using morvelin::test::WriteBytes;

namespace {

// Ctrl+Z's question about a run with one file out begins so; the rest names the run.
const QString kQuestion = QStringLiteral("Вернуть на прежние места файлы запуска ");

QString FocusName() {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return QStringLiteral("<nothing>");
  return focus->objectName().isEmpty() ? QString::fromLatin1(focus->metaObject()->className())
                                       : focus->objectName();
}

}  // namespace

class RunFocusTest : public QObject, public WindowFixture {
  Q_OBJECT

 private:
  // A key as the user presses it: to whichever widget has the focus now.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QVERIFY2(focus != nullptr, "no widget has the focus");
    QTest::keyClick(focus, key, modifiers);
  }

  void Focus(QWidget* widget) {
    widget->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), widget);
  }

  // What a real modal box does to the window's focus: it takes the activation, and when it
  // closes Qt gives the window's focus to its first control that can take it.
  void ShowModalBox() {
    QWidget box;
    box.show();
    QApplication::setActiveWindow(&box);
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.hide();
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  }

  void PrepareFind() { PrepareOneBookFind(*dir_, *form_); }

  // The Find run, started from the keyboard: Space on the focused start button.
  void RunFindByKey() {
    PrepareFind();
    Focus(form_->ButtonExe);
    Press(Qt::Key_Space);
    QVERIFY(QFile::exists(Path("out/Books/a.bin")));
  }

  void PrepareExport() {
    WriteBytes(Path("lib/Книги/a.bin"), "123456789");
    form_->TNMain->setCurrentIndex(1);
    form_->ListBoxBibl->clear();
    form_->ListBoxBibl->addItem(Path("lib"));
    form_->EditOutFile->setText(Path("export.txt"));
  }

  // Neither the exit button nor nothing: the run left the keyboard somewhere useful.
  void ExpectNotOnExit() {
    QVERIFY2(QApplication::focusWidget() != nullptr, "no widget has the focus");
    QVERIFY2(QApplication::focusWidget() != form_->BExit, "the exit button has the focus");
  }

 private slots:
  void init() {
    NewFolder();
    KeepJournalsIn(*dir_);
    QVERIFY(Open(Shown::kActive));
  }
  void cleanup() { form_.reset(); }

  void eachRunGivesTheFocusBackToTheControlThatHadIt() {
    struct Case {
      const char* name;
      // Prepares the fields and the focus, then starts the run with real events.
      std::function<void()> start;
      // The control that had the focus when the run began.
      std::function<QWidget*()> before;
    };
    const Case cases[] = {
        {"find, Space on the start button",
         [&] {
           PrepareFind();
           Focus(form_->ButtonExe);
           Press(Qt::Key_Space);
         },
         [&] { return form_->ButtonExe; }},
        {"find, a click on the start button",
         [&] {
           PrepareFind();
           QTest::mouseClick(form_->ButtonExe, Qt::LeftButton);
         },
         [&] { return form_->ButtonExe; }},
        {"export, Space on the start button",
         [&] {
           PrepareExport();
           Focus(form_->ButtonStartExp);
           Press(Qt::Key_Space);
         },
         [&] { return form_->ButtonStartExp; }},
        {"export, a click on the start button",
         [&] {
           PrepareExport();
           QTest::mouseClick(form_->ButtonStartExp, Qt::LeftButton);
         },
         [&] { return form_->ButtonStartExp; }},
        {"find ended by an error box",
         [&] {
           PrepareFind();
           form_->MemoFBase->setPlainText(Path("нет базы.txt"));
           dialogs_.on_error = [&](const QString&) { ShowModalBox(); };
           Focus(form_->ButtonExe);
           Press(Qt::Key_Space);
           QCOMPARE(dialogs_.errors.size(), 1);
         },
         [&] { return form_->ButtonExe; }},
        {"undo, Ctrl+Z on the check box",
         [&] {
           RunFindByKey();
           dialogs_.yes_no = {true};
           Focus(form_->CBoxSubDir);
           Press(Qt::Key_Z, Qt::ControlModifier);
           QVERIFY(QFile::exists(Path("in/a.bin")));
         },
         [&] { return form_->CBoxSubDir; }},
    };
    for (const Case& c : cases) {
      // The last case's window first: it writes its settings into its own folder, which
      // init() would otherwise have removed already.
      cleanup();
      init();
      c.start();
      QVERIFY2(!QTest::currentTestFailed(), c.name);
      QVERIFY2(form_->TNMain->isEnabled(), c.name);
      QVERIFY2(QApplication::focusWidget() == c.before(),
               qPrintable(QStringLiteral("%1: the focus is on %2").arg(c.name, FocusName())));
      QVERIFY2(dialogs_.errors.size() <= 1, c.name);
    }
  }

  void aRunStartedAwayFromThePageLeavesTheFocusOnThePage() {
    // Ctrl+Z with the focus on the exit button still works on the Find page; the undo then
    // gives the focus to the notebook, not back to the exit button.
    RunFindByKey();
    dialogs_.yes_no = {true};
    Focus(form_->BExit);
    Press(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(dialogs_.questions.size(), 1);
    QVERIFY(dialogs_.questions.front().startsWith(kQuestion));
    QVERIFY(dialogs_.questions.front().contains(QStringLiteral(" UTC (1)?")));
    QVERIFY(QFile::exists(Path("in/a.bin")));
    ExpectNotOnExit();
    QCOMPARE(QApplication::focusWidget(), form_->TNMain->tabBar());
    // Space there does not end the program, and the page stays.
    Press(Qt::Key_Space);
    QVERIFY(form_->isVisible());
    QCOMPARE(form_->TNMain->currentIndex(), 0);
  }

  void ctrlZWorksOnTheFindPageWhereverTheFocusIsButInAnEditField() {
    RunFindByKey();
    struct Case {
      const char* name;
      QWidget* focus;
      int page;
      bool asked;
    };
    const Case cases[] = {
        {"the start button", form_->ButtonExe, 0, true},
        {"the check box", form_->CBoxSubDir, 0, true},
        {"a \"?\" button", form_->ButtonSelDirRoot, 0, true},
        {"a placement mode", form_->RGExe->findChildren<QRadioButton*>().front(), 0, true},
        {"the notebook's tabs", form_->TNMain->tabBar(), 0, true},
        {"the exit button", form_->BExit, 0, true},
        {"the input folder's edit", form_->EditFileIn, 0, false},
        {"the destination's edit", form_->EditDirRoot, 0, false},
        {"the database list", form_->MemoFBase, 0, false},
        {"the export page's start button", form_->ButtonStartExp, 1, false},
        {"the exit button on the export page", form_->BExit, 1, false},
        {"the help text", form_->MemoHelp, 2, false},
    };
    for (const Case& c : cases) {
      dialogs_.questions.clear();
      form_->TNMain->setCurrentIndex(c.page);
      Focus(c.focus);
      Press(Qt::Key_Z, Qt::ControlModifier);
      QVERIFY2(dialogs_.questions.size() == (c.asked ? 1 : 0), c.name);
      // Answered No: nothing moved back, and the focus stays where the key was pressed.
      QVERIFY2(QFile::exists(Path("out/Books/a.bin")), c.name);
      QVERIFY2(QApplication::focusWidget() == c.focus,
               qPrintable(QStringLiteral("%1: the focus is on %2").arg(c.name, FocusName())));
    }
    QVERIFY(dialogs_.messages.isEmpty());
  }

  void anEditFieldKeepsCtrlZForItsText() {
    RunFindByKey();
    Focus(form_->EditDirRoot);
    form_->EditDirRoot->clear();
    QTest::keyClicks(form_->EditDirRoot, "abc");
    Press(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(form_->EditDirRoot->text() != QStringLiteral("abc"));
    QVERIFY(dialogs_.questions.isEmpty());
  }

  void afterARunTheNextCtrlZPutsItsFilesBack() {
    // The whole sequence from the keyboard alone: run, then Ctrl+Z where the focus is.
    RunFindByKey();
    ExpectNotOnExit();
    dialogs_.yes_no = {true};
    Press(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(dialogs_.questions.size(), 1);
    QVERIFY(dialogs_.questions.front().startsWith(kQuestion));
    QVERIFY(dialogs_.questions.front().contains(QStringLiteral(" UTC (1)?")));
    QVERIFY(QFile::exists(Path("in/a.bin")));
    QVERIFY(!QFile::exists(Path("out/Books/a.bin")));
    ExpectNotOnExit();
  }

  void theFocusComesBackAfterTheRunsMessageBoxes() {
    // A message box in the middle of the run (a target that exists) and the one at its end do
    // not leave the focus on the exit button either.
    PrepareFind();
    WriteBytes(Path("out/Books/a.bin"), "already here");
    bool enabled_at_message = true;
    dialogs_.on_message = [&](const QString&) {
      enabled_at_message = form_->TNMain->isEnabled();
      ShowModalBox();
    };
    Focus(form_->ButtonExe);
    Press(Qt::Key_Space);
    QCOMPARE(dialogs_.messages.size(), 1);
    QVERIFY(!enabled_at_message);
    QCOMPARE(QApplication::focusWidget(), form_->ButtonExe);
  }
};

QTEST_MAIN(RunFocusTest)
#include "RunFocus_test.moc"
