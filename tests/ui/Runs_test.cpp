// The two start buttons: each gathers the window's settings and runs its job with the window
// as the run's host; the chooser answers through the real chooser window.
#include "FakeDialogs.h"
#include "OpenWindow.h"
#include "TestFiles.h"
#include "ui/Main.h"
#include "ui/RadioGroup.h"
#include "ui/UnitBestName.h"
#include "ui/WindowRunHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <memory>

using morvelin::TFormBN;
using morvelin::TFormFnd;
using morvelin::test::Cp1251;
using morvelin::test::ReadBytes;
using morvelin::test::WindowFixture;
using morvelin::test::WriteBytes;

namespace {

// "123456789" has the published CRC-32 0xCBF43926 = 3421780262.
const QByteArray kContent = "123456789";
const QByteArray kKey = "03421780262;000000000009;";
const QString kCompleted = QStringLiteral("Операция завершена... ");
const QByteArray kHeader = Cp1251(QStringLiteral(
    "// CRC32-контрольная сумма файла документа длиной 11 символов ; размер  файла документа в "
    "байтах длиной 12 символов ; имя документа до конца строки \r\n"));

}  // namespace

class RunsTest : public QObject, public WindowFixture {
  Q_OBJECT

 private:
  std::unique_ptr<TFormBN> chooser_;

  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // An input folder with a.bin, and a database that names it three times.
  void PrepareFind() {
    WriteBytes(Path("in/a.bin"), kContent);
    WriteBytes(Path("in/other.bin"), "not in any database");
    WriteBytes(Path("db.txt"), kHeader + kKey + Cp1251(QStringLiteral("Первый")) + "\r\n" + kKey +
                                   Cp1251(QStringLiteral("Второй")) + "\r\n" + kKey +
                                   Cp1251(QStringLiteral("Третий")) + "\r\n");
    QDir().mkpath(Path("out"));
    form_->TNMain->setCurrentIndex(0);
    form_->EditFileIn->setText(Path("in"));
    form_->MemoFBase->setPlainText(Path("db.txt") + "\n");
    form_->EditDirRoot->setText(Path("out"));
    form_->CheckBoxDubl->setChecked(true);
  }

 private slots:
  void init() {
    NewFolder();
    QVERIFY(Open());
    chooser_ = std::make_unique<TFormBN>(&dialogs_);
    form_->SetChooser(chooser_.get());
  }
  void cleanup() {
    chooser_.reset();
    form_.reset();
  }

  void findPlacesTheFileUnderTheChosenName() {
    struct Case {
      const char* name;
      int row;    // the entry selected before Ok; -1: closed by the close box
      int entry;  // the entry whose name the file gets
      bool own;   // the window makes its own chooser, as none was given
    };
    const Case cases[] = {
        {"third entry, Ok", 2, 2, false},
        {"close box keeps the first", -1, 0, false},
        {"the window's own chooser, second entry", 1, 1, true},
    };
    for (const Case& c : cases) {
      PrepareFind();
      form_->SetChooser(c.own ? nullptr : chooser_.get());
      QString title;
      QStringList offered;
      bool notebook_disabled = false;
      bool shown_given = false;
      // The run processes events before the chooser shows: wait for it without blocking.
      QTimer poll;
      poll.setInterval(5);
      connect(&poll, &QTimer::timeout, this, [&] {
        auto* chooser = qobject_cast<TFormBN*>(QApplication::activeModalWidget());
        if (chooser == nullptr) return;
        poll.stop();
        shown_given = chooser == chooser_.get();
        title = chooser->windowTitle();
        notebook_disabled = !form_->TNMain->isEnabled();
        auto* list = chooser->findChild<QListWidget*>("LBName");
        for (int i = 0; i < list->count(); ++i) offered.push_back(list->item(i)->text());
        if (c.row >= 0) {
          list->setCurrentRow(c.row);
          QTest::mouseClick(chooser->findChild<QPushButton*>("ButtonOk"), Qt::LeftButton);
        } else {
          chooser->close();
        }
      });
      poll.start();
      Click(form_->ButtonExe);
      // The record the lookup found comes first; the others follow in index order.
      QStringList sorted = offered;
      sorted.sort();
      QCOMPARE(sorted, QStringList({QStringLiteral("Второй"), QStringLiteral("Первый"),
                                    QStringLiteral("Третий")}));
      const QString folder = offered[c.entry];
      QCOMPARE(QDir(Path("out")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
               QStringList({folder}));
      QVERIFY2(QFile::exists(Path("out/" + folder + "/a.bin")), c.name);
      QVERIFY2(!QFile::exists(Path("in/a.bin")), c.name);
      QVERIFY2(QFile::exists(Path("in/other.bin")), c.name);
      QCOMPARE(title, QStringLiteral("Выбор наилучшего имени для файла: ") + Path("in/a.bin"));
      QVERIFY(notebook_disabled);
      QCOMPARE(shown_given, !c.own);
      QVERIFY(form_->TNMain->isEnabled());
      QCOMPARE(form_->StatusPanel1->text(), kCompleted);
      QVERIFY(dialogs_.errors.isEmpty());
      QDir(Path("out")).removeRecursively();
    }
  }

  void findLooksIntoArchivesOnlyWhenTheBoxIsTicked() {
    for (const bool ticked : {false, true}) {
      PrepareFind();
      form_->CheckBoxDubl->setChecked(false);
      WriteBytes(Path("src/member.txt"), kContent);
      const QString zip =
          QStringLiteral("cd '%1' && zip -q '%2' member.txt").arg(Path("src"), Path("in/pack.cbz"));
      QCOMPARE(std::system(zip.toLocal8Bit().constData()), 0);
      const QByteArray archive = ReadBytes(Path("in/pack.cbz"));
      form_->CBoxArchives->setChecked(ticked);
      Click(form_->ButtonExe);
      QVERIFY(dialogs_.errors.isEmpty());
      // a.bin itself is placed either way; the member only with the box ticked.
      const QStringList placed = QDir(Path("out")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
      QCOMPARE(placed.size(), 1);
      QVERIFY(QFile::exists(Path("out/" + placed[0] + "/a.bin")));
      QCOMPARE(QFile::exists(Path("out/" + placed[0] + "/member.txt")), ticked);
      QCOMPARE(ReadBytes(Path("in/pack.cbz")), archive);
      QDir(Path("out")).removeRecursively();
      QFile::remove(Path("in/pack.cbz"));
    }
  }

  void exportWritesTheLibraryDatabase() {
    WriteBytes(Path("lib/Книги/Кнут/том1.djvu"), kContent);
    WriteBytes(Path("lib/Книги/Кнут/заметки.txt"), "x");
    form_->ListBoxBibl->addItem(Path("lib"));
    form_->EditExBibl->setText(QStringLiteral("*.djvu"));
    form_->EditOutFile->setText(Path("export.txt"));
    Click(form_->ButtonStartExp);
    QCOMPARE(ReadBytes(Path("export.txt")),
             kHeader + kKey + Cp1251(QStringLiteral("Книги\\Кнут")) + "\r\n");
    QCOMPARE(form_->StatusPanel1->text(), kCompleted);

    // Only what the older databases do not describe yet.
    form_->ListBoxOldFileBibl->addItem(Path("export.txt"));
    form_->EditOutFile->setText(Path("new.txt"));
    WriteBytes(Path("lib/Новое/b.djvu"), "new content");
    form_->RGTypeExp->SetItemIndex(1);
    Click(form_->ButtonStartExp);
    const QByteArray written = ReadBytes(Path("new.txt"));
    QVERIFY(written.startsWith(kHeader));
    QVERIFY(!written.contains(kKey));
    QVERIFY(written.endsWith(";000000000011;" + Cp1251(QStringLiteral("Новое")) + "\r\n"));
    QVERIFY(dialogs_.errors.isEmpty());
  }

  // What the export left out shows in one box once it has finished: the folders it could
  // not read with their reasons, and the folders whose names it refused, the first 20 of each
  // and the count. Names Windows-1251 lacks letters for make it ask whether to write the
  // database in UTF-8 instead; answered No here, the Windows-1251 database stays.
  void exportShowsOneBoxForTheFoldersItLeftOut() {
    WriteBytes(Path("lib/Книги/a.djvu"), kContent);
    WriteBytes(Path("lib/Books\r\n04235570299;000003018508;Injected\\Evil/b.djvu"), "forged?");
    for (int i = 0; i < 22; ++i)
      WriteBytes(Path(QStringLiteral("lib/书籍%1/c.djvu").arg(i, 2, 10, QLatin1Char('0'))), "c");
    // A link to itself hides what it is, whoever runs the export (root reads any folder).
    QDir().mkpath(Path("lib/links"));
    QVERIFY(QFile::link("self", Path("lib/links/self")));
    form_->ListBoxBibl->addItem(Path("lib"));
    form_->ListBoxBibl->addItem(Path("missing"));
    form_->EditExBibl->setText(QStringLiteral("*.djvu"));
    form_->EditOutFile->setText(Path("export.txt"));
    bool enabled_at_box = false;
    QString status_at_box;
    dialogs_.on_question = [&](const QString&) {
      enabled_at_box = form_->TNMain->isEnabled();
      status_at_box = form_->StatusPanel1->text();
    };
    dialogs_.yes_no = {false};
    Click(form_->ButtonStartExp);
    QCOMPARE(ReadBytes(Path("export.txt")),
             kHeader + kKey + Cp1251(QStringLiteral("Книги")) + "\r\n");
    QCOMPARE(dialogs_.messages.size(), 0);
    QCOMPARE(dialogs_.questions.size(), 1);
    const QString question = QString::fromUtf8(
        morvelin::kWriteUtf8Question.data(), static_cast<int>(morvelin::kWriteUtf8Question.size()));
    QVERIFY(dialogs_.questions[0].endsWith(question));
    dialogs_.messages.push_back(dialogs_.questions[0].chopped(question.size()));
    QVERIFY(enabled_at_box);
    QCOMPARE(status_at_box, kCompleted);
    QStringList expected = {
        QStringLiteral("Не удалось прочитать папки (2):"),
        Path("lib/links") + QStringLiteral(": Too many levels of symbolic links"),
        Path("missing") + QStringLiteral(": No such file or directory"),
        QString(),
        QStringLiteral("Имена папок нельзя записать в базу без искажений, их файлы пропущены "
                       "(23):"),
    };
    // In the order the walk met them; the line break's folder and the first 20 others shown.
    const QStringList lines = dialogs_.messages[0].split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(0, 5), expected);
    QCOMPARE(lines.size(), 5 + 20 + 1);
    QCOMPARE(lines.last(), QStringLiteral("... и ещё 3"));
    int chinese = 0;
    for (const QString& line : lines.mid(5, 20)) {
      if (line.startsWith(Path("lib/书籍"))) {
        ++chinese;
        QVERIFY(line.endsWith(QStringLiteral(": a character Windows-1251 cannot encode (U+4E66)")));
      } else {
        // Its line break shows as "?", so that the folder keeps to its line.
        QCOMPARE(line, Path("lib/Books??04235570299;000003018508;Injected\\Evil") +
                           QStringLiteral(": a line break"));
      }
    }
    QVERIFY(chinese >= 19);
    QVERIFY(chinese <= 20);
    QVERIFY(dialogs_.errors.isEmpty());

    // The next run starts with nothing left out: no box.
    dialogs_.messages.clear();
    form_->ListBoxBibl->clear();
    form_->ListBoxBibl->addItem(Path("lib/Книги"));
    Click(form_->ButtonStartExp);
    QVERIFY(dialogs_.messages.isEmpty());
  }

  // Answered Yes, the same export writes the database in UTF-8, where those names stand as
  // they are; only a name no format holds (a line break) is still left out, and said so.
  void exportWritesUtf8WhenTheUserTakesTheOffer() {
    WriteBytes(Path("lib/Книги/a.djvu"), kContent);
    WriteBytes(Path("lib/书籍/c.djvu"), kContent);
    WriteBytes(Path("lib/line\nbreak/d.djvu"), kContent);
    form_->ListBoxBibl->addItem(Path("lib"));
    form_->EditExBibl->setText(QStringLiteral("*.djvu"));
    form_->EditOutFile->setText(Path("export.txt"));
    dialogs_.yes_no = {true};
    Click(form_->ButtonStartExp);
    QCOMPARE(dialogs_.questions.size(), 1);
    QCOMPARE(dialogs_.messages.size(), 1);
    QVERIFY(dialogs_.messages[0].endsWith(QStringLiteral(": a line break")));
    const QByteArray written = ReadBytes(Path("export.txt"));
    QVERIFY(written.startsWith("\xEF\xBB\xBF"));
    QVERIFY(written.contains(kKey + QStringLiteral("Книги").toUtf8() + "\r\n"));
    QVERIFY(written.contains(kKey + QStringLiteral("书籍").toUtf8() + "\r\n"));
    QVERIFY(!written.contains("break"));
    QVERIFY(dialogs_.errors.isEmpty());
  }

  // The identification run's listing names a folder it cannot read in the same box.
  void findShowsOneBoxForTheFoldersItCouldNotRead() {
    PrepareFind();
    form_->CBoxSubDir->setChecked(true);
    QDir().mkpath(Path("in/links"));
    QVERIFY(QFile::link("self", Path("in/links/self")));
    form_->CheckBoxDubl->setChecked(false);  // no chooser to answer
    Click(form_->ButtonExe);
    QCOMPARE(dialogs_.messages,
             QStringList{QStringLiteral("Не удалось прочитать папки (1):\n") + Path("in/links") +
                         QStringLiteral(": Too many levels of symbolic links")});
  }

  void anErrorThatEndsARunShowsAfterTheCleanUp() {
    PrepareFind();
    form_->MemoFBase->setPlainText(Path("нет базы.txt"));
    bool enabled_at_error = false;
    QString status_at_error;
    dialogs_.on_error = [&](const QString&) {
      enabled_at_error = form_->TNMain->isEnabled();
      status_at_error = form_->StatusPanel1->text();
    };
    Click(form_->ButtonExe);
    QCOMPARE(dialogs_.errors.size(), 1);
    QVERIFY(dialogs_.errors[0].contains(Path("нет базы.txt")));
    QVERIFY(enabled_at_error);
    QCOMPARE(status_at_error, kCompleted);
    QVERIFY(QFile::exists(Path("in/a.bin")));
    QVERIFY(form_->isVisible());
  }
};

QTEST_MAIN(RunsTest)
#include "Runs_test.moc"
