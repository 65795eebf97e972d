// Every error box that gives a system reason gives it in one language, glibc's English, with
// the one file error form, even when the desktop asks for Russian and Qt speaks it.
#include "FakeDialogs.h"
#include "OpenWindow.h"
#include "TestFiles.h"
#include "support/TranslatedMessages.h"
#include "ui/Main.h"
#include "ui/RadioGroup.h"
#include "ui/Translations.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using morvelin::TFormFnd;
using morvelin::test::FakeDialogs;
using morvelin::test::OpenWindow;
using morvelin::test::Shown;
using morvelin::test::TranslatedMessages;
using morvelin::test::WriteBytes;

namespace {

// The action half of a box's text is the program's own and stays Russian; only the reason after
// the colon, as in kMissing, is expected in English.
const QString kOpen = QStringLiteral("Не удаётся открыть файл");
const QString kRead = QStringLiteral("Ошибка чтения файла");
const QString kCreate = QStringLiteral("Не удаётся создать файл");
const QString kMissing = QStringLiteral("No such file or directory");

// With kOpen, "/t/a.txt" and kMissing this gives: Не удаётся открыть файл "/t/a.txt": No such file
// or directory.
QString FileError(const QString& action, const QString& path, const QString& reason) {
  return action + " \"" + path + "\": " + reason;
}

}  // namespace

class ErrorBoxesTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  // Windows are opened against this one object, so a window must be gone before init() or a test
  // assigns a fresh one over it.
  FakeDialogs dialogs_;
  std::unique_ptr<TranslatedMessages> russian_;

  QString Path(const QString& relative) const { return dir_->filePath(relative); }

  std::unique_ptr<TFormFnd> Open(const QString& settings_folder) {
    return OpenWindow(dialogs_, settings_folder, Shown::kNo);
  }

 private slots:
  void initTestCase() {
    // As the program does: Qt's own texts in Russian.
    morvelin::InstallRussianTranslation(*qApp);
  }
  // Qt Test runs this before each test function, and the loop over the button cases calls it
  // again, so that every case starts with an empty folder and no recorded boxes.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    dialogs_ = FakeDialogs();
    // The last case's first: the new one then starts from the user's own locale and leaves
    // it so.
    russian_.reset();
    // Assigning without the reset above would construct the new object while the old one was still
    // in force.
    russian_ = std::make_unique<TranslatedMessages>();
    // Without the Russian catalogue glibc would answer in English anyway, and the cases would pass
    // without proving anything.
    QVERIFY2(TranslatedMessages::Russian(),
             "glibc's translations (libc-l10n) are missing: scripts/install-deps installs them");
  }
  void cleanup() { russian_.reset(); }

  void eachButtonsBoxGivesTheEnglishReason() {
    struct Case {
      const char* name;
      // Fills the controls and scripts the dialogs; returns the button to click.
      std::function<QPushButton*(TFormFnd&)> prepare;
      QString error;
    };
    // Both paths lie in the folder that init() replaces before the first case runs. They need only
    // be missing, and they stay so; the paths built inside the lambdas belong to the current
    // case's folder.
    const QString missing_db = Path("нет/база.txt");
    const QString no_folder_out = Path("нет папки/выгрузка.txt");
    const Case cases[] = {
        {"find: a missing database",
         [&](TFormFnd& form) {
           // The folder exists so that the database is the only thing that can fail.
           QDir().mkpath(Path("in"));
           form.EditFileIn->setText(Path("in"));
           form.MemoFBase->setPlainText(missing_db + "\n");
           form.EditDirRoot->setText(Path("in"));
           return form.ButtonExe;
         },
         FileError(kOpen, missing_db, kMissing)},
        {"export: an older database missing",
         [&](TFormFnd& form) {
           QDir().mkpath(Path("lib"));
           form.ListBoxBibl->addItem(Path("lib"));
           form.EditOutFile->setText(Path("out.txt"));
           // With this type chosen the export opens the older databases, so the missing one in the
           // list is reached.
           form.RGTypeExp->SetItemIndex(1);
           form.ListBoxOldFileBibl->addItem(missing_db);
           return form.ButtonStartExp;
         },
         FileError(kOpen, missing_db, kMissing)},
        {"export: the output file's folder missing",
         [&](TFormFnd& form) {
           QDir().mkpath(Path("lib"));
           form.ListBoxBibl->addItem(Path("lib"));
           // A file that is merely absent would just be created, so its folder has to be missing.
           form.EditOutFile->setText(no_folder_out);
           return form.ButtonStartExp;
         },
         FileError(kCreate, no_folder_out, kMissing)},
        {"load the mask text",
         [&](TFormFnd& form) {
           // The fake dialog hands this path back unchecked, which lets the window get as far as
           // opening it.
           dialogs_.answers.push_back(missing_db);
           return form.ButtonLoadExBibl;
         },
         FileError(kOpen, missing_db, kMissing)},
        {"save the mask text",
         [&](TFormFnd& form) {
           dialogs_.answers.push_back(no_folder_out);
           return form.ButtonSaveExBibl;
         },
         FileError(kCreate, no_folder_out, kMissing)},
        {"save the list of older databases",
         [&](TFormFnd& form) {
           dialogs_.answers.push_back(no_folder_out);
           return form.ButtonSaveAsOld;
         },
         FileError(kCreate, no_folder_out, kMissing)},
        {"load the list of older databases",
         [&](TFormFnd& form) {
           dialogs_.answers.push_back(missing_db);
           return form.ButtonLoadOld;
         },
         FileError(kOpen, missing_db, kMissing)},
    };
    for (const Case& c : cases) {
      init();
      auto form = Open(Path("settings"));
      QPushButton* button = c.prepare(*form);
      QTest::mouseClick(button, Qt::LeftButton);
      // The count comes first because errors[0] needs an entry; it also catches a second box for
      // the same failure.
      QVERIFY2(dialogs_.errors.size() == 1, c.name);
      QVERIFY2(dialogs_.errors[0] == c.error,
               qPrintable(QStringLiteral("%1: %2").arg(c.name, dialogs_.errors[0])));
    }
  }

  void settingsBoxesGiveTheEnglishReason() {
    // Reading: a settings file that cannot be read (the kernel refuses to read this one).
    WriteBytes(Path("read/keep"), "");
    // Opening this link succeeds but reading from offset 0 fails with EIO, so the box must say
    // kRead, not kOpen. The file written above makes the folder that the link goes into.
    QVERIFY(QFile::link("/proc/self/mem", Path("read/OpsMorvelin.txt")));
    {
      auto form = Open(Path("read"));
      QCOMPARE(dialogs_.errors.size(), 1);
      // Only the beginning is compared, since the box goes on after the reason's line.
      QVERIFY2(dialogs_.errors[0].startsWith(FileError(kRead, Path("read/OpsMorvelin.txt"),
                                                       QStringLiteral("Input/output error\n"))),
               qPrintable(dialogs_.errors[0]));
    }
    // Writing: the settings folder's place is taken by a file.
    dialogs_ = FakeDialogs();
    WriteBytes(Path("file"), "not a folder");
    // Destroying the window writes its settings, and "file" as a path component then fails with
    // ENOTDIR. The count below covers both opening and closing.
    Open(Path("file")).reset();
    QCOMPARE(dialogs_.errors.size(), 1);
    QCOMPARE(dialogs_.errors[0],
             FileError(kCreate, Path("file/OpsMorvelin.txt"), QStringLiteral("Not a directory")));
  }
};

// The QApplication made here exists before initTestCase() uses qApp.
QTEST_MAIN(ErrorBoxesTest)
#include "ErrorBoxes_test.moc"
