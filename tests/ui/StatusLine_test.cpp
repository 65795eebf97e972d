// The status line: which texts wait for the paint throttle (those of the phases a run tells
// as per-item), and what reaches the screen during a run, on a clock the test drives.
#include "ui/StatusLine.h"
#include "FakeDialogs.h"
#include "OpenWindow.h"
#include "TestFiles.h"
#include "ui/Main.h"
#include "ui/RadioGroup.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>

using morvelin::RunPhase;
using morvelin::TFormFnd;
using morvelin::test::Cp1251;
using morvelin::test::Shown;
using morvelin::test::WindowFixture;
using morvelin::test::WriteBytes;

namespace {

const QString kLoading = QStringLiteral("загружаем базу в списки...");
const QString kCompleted = QStringLiteral("Операция завершена... ");

// What a widget shows at each of its paints, in order, repeats folded: the status panel's
// text, or whether the notebook's tabs are drawn enabled.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(std::function<QString(QWidget*)> shown) : shown_(std::move(shown)) {}
  QStringList painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const QString now = shown_(static_cast<QWidget*>(watched));
      if (painted.isEmpty() || painted.back() != now) painted.push_back(now);
    }
    return false;
  }

 private:
  std::function<QString(QWidget*)> shown_;
};

QString LabelText(QWidget* label) { return static_cast<QLabel*>(label)->text(); }
QString EnabledState(QWidget* widget) {
  return widget->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled");
}

}  // namespace

class StatusLineTest : public QObject, public WindowFixture {
  Q_OBJECT

 private:
  qint64 now_ms_ = 0;
  PaintRecorder recorder_{LabelText};

  void Show(const QString& text) { form_->ShowStatus(text.toStdString()); }

 private slots:
  void init() {
    NewFolder();
    now_ms_ = 0;
    QVERIFY(Open(Shown::kExposed, [this](morvelin::FormFndOptions& options) {
      options.status_clock = [this] { return now_ms_; };
    }));
    recorder_.painted.clear();
    form_->StatusPanel1->installEventFilter(&recorder_);
  }
  void cleanup() { form_.reset(); }

  // Shown 10 ms after a paint, a text of a per-item phase waits for the throttle; any other
  // is painted at once. Before a run has told any phase, every text is a step.
  void onlyTheTextsOfTheRunsPerItemPhasesWait() {
    struct Case {
      const char* name;
      std::optional<RunPhase> phase;
      QString text;
      bool waits;
    };
    const Case cases[] = {
        {"before any run", std::nullopt, QStringLiteral("не из прогонов"), false},
        {"file found", RunPhase::kListing, QStringLiteral("Scan =12  /in/a.bin"), true},
        {"folder entered", RunPhase::kListing, QStringLiteral("dir /in/sub/"), true},
        {"loading the databases", RunPhase::kLoadingDatabases, kLoading, false},
        {"file identified", RunPhase::kWorkingOnFiles,
         QStringLiteral("7/12 Работа с файлом /in/a.bin"), true},
        {"file exported", RunPhase::kWorkingOnFiles,
         QStringLiteral("Ext- *.pdf 3/9 Работа с файлом /lib/a.pdf"), true},
        {"run completed", RunPhase::kFinished, kCompleted, false},
    };
    for (const Case& c : cases) {
      // A step painted just now, then the case's text.
      if (c.phase) form_->Host().PhaseBegins(RunPhase::kFinished);
      now_ms_ += 1000;
      const QString step = QStringLiteral("шаг перед ") + c.name;
      Show(step);
      QVERIFY2(recorder_.painted.back() == step, c.name);
      if (c.phase) form_->Host().PhaseBegins(*c.phase);
      now_ms_ += 10;
      Show(c.text);
      QVERIFY2(recorder_.painted.back() == (c.waits ? step : c.text), c.name);
    }
  }

  void stepTextsArePaintedAtOncePerItemTextsAtMostEvery50Ms() {
    struct Step {
      qint64 at_ms;
      std::optional<RunPhase> phase;  // told before the text
      QString text;
      bool painted;  // on the screen when ShowStatus returns, before any event is processed
    };
    const Step steps[] = {
        {1000, RunPhase::kListing, QStringLiteral("Scan =1  /in/a"), true},  // nothing painted yet
        {1010, std::nullopt, QStringLiteral("Scan =2  /in/b"), false},
        {1020, std::nullopt, QStringLiteral("dir /in/"), false},
        {1030, RunPhase::kLoadingDatabases, kLoading, true},
        {1031, RunPhase::kWorkingOnFiles, QStringLiteral("1/3 Работа с файлом /in/a"), false},
        {1079, std::nullopt, QStringLiteral("2/3 Работа с файлом /in/b"), false},
        {1080, std::nullopt, QStringLiteral("3/3 Работа с файлом /in/c"),
         true},  // 50 ms after the last paint
        {1081, RunPhase::kFinished, kCompleted, true},
        {1082, RunPhase::kWorkingOnFiles,
         QStringLiteral("Ext- *.pdf 1/1 Работа с файлом /lib/a.pdf"), false},
        {1083, RunPhase::kFinished, kCompleted, true},
    };
    for (const Step& step : steps) {
      now_ms_ = step.at_ms;
      const QString before = recorder_.painted.isEmpty() ? QString() : recorder_.painted.back();
      if (step.phase) form_->Host().PhaseBegins(*step.phase);
      Show(step.text);
      QCOMPARE(form_->StatusPanel1->text(), step.text);  // set every time
      const QString on_screen = recorder_.painted.isEmpty() ? QString() : recorder_.painted.back();
      QVERIFY2(on_screen == (step.painted ? step.text : before), qPrintable(step.text));
    }
  }

  // A frozen clock: every per-item text falls into the first throttle window. What the
  // screen shows is still each step of the run, and the file a message box is about.
  void aRunShowsEveryStepAndTheFileOfEachMessage() {
    // "123456789" has the published CRC-32 0xCBF43926 = 3421780262.
    WriteBytes(Path("in/a.bin"), "123456789");
    WriteBytes(Path("in/sub/b.bin"), "not in the database");
    WriteBytes(Path("db.txt"), "03421780262;000000000009;" + Cp1251(QStringLiteral("Книги")));
    WriteBytes(Path("out/") + QStringLiteral("Книги") + "/a.bin", "already there");
    form_->EditFileIn->setText(Path("in"));
    form_->CBoxSubDir->setChecked(true);
    form_->MemoFBase->setPlainText(Path("db.txt"));
    form_->EditDirRoot->setText(Path("out"));
    // Painting the panel paints the rest of the window that changed as well: the notebook
    // is seen disabled while the run holds.
    PaintRecorder tabs(EnabledState);
    form_->TNMain->tabBar()->installEventFilter(&tabs);
    QString on_screen_at_message;
    QStringList tabs_at_message;
    dialogs_.on_message = [&](const QString&) {
      on_screen_at_message = recorder_.painted.back();
      tabs_at_message = tabs.painted;
    };

    QTest::mouseClick(form_->ButtonExe, Qt::LeftButton);
    QCOMPARE(dialogs_.messages.size(), 1);
    QVERIFY(dialogs_.errors.isEmpty());
    const QString first_file = QStringLiteral("1/2 Работа с файлом ") + Path("in/a.bin");
    QCOMPARE(on_screen_at_message, first_file);
    QCOMPARE(tabs_at_message.back(), QStringLiteral("disabled"));
    QCOMPARE(recorder_.painted, QStringList({QStringLiteral("Scan =1  ") + Path("in/a.bin"),
                                             kLoading, first_file, kCompleted}));

    // The export of new files announces its loading before it lists anything.
    recorder_.painted.clear();
    WriteBytes(Path("lib/x.txt"), "x");
    form_->ListBoxBibl->addItem(Path("lib"));
    form_->ListBoxOldFileBibl->addItem(Path("db.txt"));
    form_->EditOutFile->setText(Path("new.txt"));
    form_->RGTypeExp->SetItemIndex(1);
    QTest::mouseClick(form_->ButtonStartExp, Qt::LeftButton);
    QVERIFY(dialogs_.errors.isEmpty());
    QCOMPARE(recorder_.painted, QStringList({kLoading, kCompleted}));
  }
};

QTEST_MAIN(StatusLineTest)
#include "StatusLine_test.moc"
