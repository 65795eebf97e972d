// The four settings files: reading at the window's creation, writing at its destruction,
// where they live, and their text forms.
#include "FakeDialogs.h"
#include "OpenWindow.h"
#include "TestFiles.h"
#include "ui/Main.h"
#include "ui/SettingsFiles.h"
#include "ui/TextFiles.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>
#include <memory>
#include <random>
#include <string>

using morvelin::TFormFnd;
using morvelin::test::Cp1251;
using morvelin::test::FakeDialogs;
using morvelin::test::OpenWindow;
using morvelin::test::ReadBytes;
using morvelin::test::Shown;
using morvelin::test::WriteBytes;

// Checks how the main window keeps its settings by comparing the bytes on disk with what its
// controls hold. Opening a window reads the files and destroying it writes them, so a test changes
// controls inside an inner block, inspects the folder after the block, and often opens a second
// window to read the result back. Tests of reading put prepared bytes in the folder before
// opening. The temporary folder and the fake dialogs are shared state that init() renews. The last
// two tests cover a failed write and the choice of the folder itself.
class SettingsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> folder_;
  // Errors pile up here over every window a test opens, until init() replaces the object. A count
  // of 1 after the window is gone therefore covers both reading and writing.
  FakeDialogs dialogs_;

  // An empty folder name stands for the test's own temporary folder. The caller owns the window,
  // and the end of that ownership is what triggers the writing, so files must be inspected only
  // after the pointer has gone.
  std::unique_ptr<TFormFnd> Open(const QString& folder = QString()) {
    return OpenWindow(dialogs_, folder.isEmpty() ? folder_->path() : folder, Shown::kNo);
  }
  QString Path(const char* name) const { return folder_->filePath(QString::fromLatin1(name)); }
  // The name must be the object name of an existing QLineEdit, since the result of findChild is
  // used unchecked.
  static QString Text(TFormFnd& form, const char* edit) {
    return form.findChild<QLineEdit*>(QString::fromLatin1(edit))->text();
  }
  // Keeps empty entries and row order, so that a blank line in a list file shows up in the
  // comparison.
  static QStringList Entries(TFormFnd& form, const char* list) {
    auto* box = form.findChild<QListWidget*>(QString::fromLatin1(list));
    QStringList entries;
    for (int i = 0; i < box->count(); ++i) entries.push_back(box->item(i)->text());
    return entries;
  }

 private slots:
  // Qt Test calls this before each test function; a test that loops over cases has to call it
  // itself to get a clean start.
  void init() {
    // Replacing the pointer deletes the previous temporary folder together with its files.
    folder_ = std::make_unique<QTemporaryDir>();
    dialogs_ = FakeDialogs();
  }

  void roundTripAcrossTwoLifetimes() {
    {
      auto form = Open();
      form->EditFileIn->setText(QStringLiteral("/дом/Входящие"));
      // The "=" inside the value must survive: only the first one on a line separates key from
      // value.
      form->EditDirRoot->setText(QStringLiteral("/дом/Разобрано=готово"));
      form->EditOutFile->setText(QStringLiteral("/дом/Базы/Выгрузка.txt"));
      // As after loading a mask file: the value carries its line break into the file.
      form->EditExBibl->setText(QStringLiteral("*.pdf;*.djvu\r\n"));
      form->MemoFBase->setPlainText(QStringLiteral("/дом/Базы/Ёлки.txt\n/дом/Базы/два.txt\n"));
      // The empty entry in the middle must come back as an entry, not vanish as a blank line.
      form->ListBoxBibl->addItems({QStringLiteral("/дом/Библиотека"), QString(), "/b"});
    }
    QVERIFY(dialogs_.errors.isEmpty());
    // The mask's own line break is followed by the one that ends each setting, which gives the
    // blank line at the end of the file.
    QCOMPARE(ReadBytes(Path("OpsMorvelin.txt")),
             Cp1251(QStringLiteral("EditFileInText=/дом/Входящие\r\n"
                                   "EditDirRootText=/дом/Разобрано=готово\r\n"
                                   "EditOutFileText=/дом/Базы/Выгрузка.txt\r\n"
                                   "EditExBiblText=*.pdf;*.djvu\r\n\r\n")));
    // The memo's "\n" breaks become "\r\n" in the file, and nothing is added after the last one.
    QCOMPARE(ReadBytes(Path("OpsFBase.txt")),
             Cp1251(QStringLiteral("/дом/Базы/Ёлки.txt\r\n/дом/Базы/два.txt\r\n")));
    QCOMPARE(ReadBytes(Path("OpsBoxBibl.txt")),
             Cp1251(QStringLiteral("/дом/Библиотека\r\n\r\n/b\r\n")));
    QCOMPARE(ReadBytes(Path("OpsOldFileBibl.txt")), QByteArray());

    auto form = Open();
    QCOMPARE(Text(*form, "EditFileIn"), QStringLiteral("/дом/Входящие"));
    QCOMPARE(Text(*form, "EditDirRoot"), QStringLiteral("/дом/Разобрано=готово"));
    QCOMPARE(Text(*form, "EditOutFile"), QStringLiteral("/дом/Базы/Выгрузка.txt"));
    // The extra break does not survive the second reading: the value ends at the first line break,
    // and the blank line left over has no "=" and is passed over.
    QCOMPARE(Text(*form, "EditExBibl"), QStringLiteral("*.pdf;*.djvu"));  // up to its break
    QCOMPARE(form->MemoFBase->toPlainText(),
             QStringLiteral("/дом/Базы/Ёлки.txt\n/дом/Базы/два.txt\n"));
    QCOMPARE(Entries(*form, "ListBoxBibl"),
             QStringList({QStringLiteral("/дом/Библиотека"), "", "/b"}));
    QVERIFY(Entries(*form, "ListBoxOldFileBibl").isEmpty());
    QVERIFY(dialogs_.errors.isEmpty());
  }

  void aValueBeyondCp1251IsKeptInUtf8() {
    const QString greek = QStringLiteral("/home/Ελληνικά/входящие");
    {
      auto form = Open();
      form->EditFileIn->setText(greek);
      form->ListBoxOldFileBibl->addItem(QStringLiteral("/中文/база.txt"));
      form->ListBoxBibl->addItem(QStringLiteral("/дом"));
    }
    const QByteArray general = ReadBytes(Path("OpsMorvelin.txt"));
    QVERIFY(general.startsWith("\xEF\xBB\xBF"));
    // mid(3) steps over the three bytes of the mark. The mask is "*.*" because no general file
    // existed when the window opened, so its initial value was kept.
    QCOMPARE(general.mid(3), (QStringLiteral("EditFileInText=") + greek +
                              "\r\nEditDirRootText=\r\nEditOutFileText=\r\nEditExBiblText=*.*\r\n")
                                 .toUtf8());
    // Only the files that need it change form.
    QCOMPARE(ReadBytes(Path("OpsBoxBibl.txt")), Cp1251(QStringLiteral("/дом\r\n")));
    auto form = Open();
    QCOMPARE(Text(*form, "EditFileIn"), greek);
    QCOMPARE(Entries(*form, "ListBoxOldFileBibl"), QStringList({QStringLiteral("/中文/база.txt")}));
  }

  void theArchivesBoxIsKeptUnderItsKeyOnlyWhenTicked() {
    {
      auto form = Open();
      QVERIFY(!form->CBoxArchives->isChecked());
      form->CBoxArchives->setChecked(true);
    }
    // The fifth line appears only for a ticked box; an unticked one leaves the file with its four
    // text keys.
    QCOMPARE(ReadBytes(Path("OpsMorvelin.txt")),
             QByteArray("EditFileInText=\r\nEditDirRootText=\r\nEditOutFileText=\r\n"
                        "EditExBiblText=*.*\r\nCBoxArchivesChecked=1\r\n"));
    {
      auto form = Open();
      QVERIFY(form->CBoxArchives->isChecked());
      form->CBoxArchives->setChecked(false);
    }
    QVERIFY(!ReadBytes(Path("OpsMorvelin.txt")).contains("CBoxArchivesChecked"));
    // The key is matched without regard to case here too.
    WriteBytes(Path("OpsMorvelin.txt"), "cboxarchiveschecked=1\r\n");
    // The temporary window dies at the end of this statement and writes its settings, so the next
    // file has to be put in place after it, not before.
    QVERIFY(Open()->CBoxArchives->isChecked());
    WriteBytes(Path("OpsMorvelin.txt"), "CBoxArchivesChecked=yes\r\n");
    QVERIFY(!Open()->CBoxArchives->isChecked());
  }

  void theGeneralFileIsLookedUpByKey() {
    struct Case {
      const char* name;
      QByteArray file;
      QStringList edits;  // EditFileIn, EditDirRoot, EditOutFile, EditExBibl
    };
    // The first case also mixes "\r\n", "\n" and "\r" as line ends and leaves the last line
    // without one. In the last case the line "EditFileInText" has no "=", so the search goes on to
    // the later line, whose value keeps both its spaces and its second "=".
    const Case cases[] = {
        {"other order, other case",
         "editexbibltext=*.doc\r\nEDITOUTFILETEXT=/o\nEditDirRootText=/r\rEditFileInText=/i",
         {"/i", "/r", "/o", "*.doc"}},
        {"first of two wins",
         "EditFileInText=/first\r\nEditFileInText=/second\r\n",
         {"/first", "", "", ""}},
        {"a space before = is another key",
         "EditFileInText =/x\r\nEditDirRootText=/r\r\n",
         {"", "/r", "", ""}},
        {"only one key empties the rest, the mask too",
         "EditFileInText=/i\r\n",
         {"/i", "", "", ""}},
        {"lines without = and others are passed over",
         "garbage\r\nEditFileInText\r\nx=y\r\nEditFileInText= a=b \r\n",
         {" a=b ", "", "", ""}},
    };
    // Each window rewrites the general file when the loop body ends, so the case's bytes must be
    // written anew before every opening.
    for (const Case& c : cases) {
      WriteBytes(Path("OpsMorvelin.txt"), c.file);
      auto form = Open();
      const QStringList edits = {Text(*form, "EditFileIn"), Text(*form, "EditDirRoot"),
                                 Text(*form, "EditOutFile"), Text(*form, "EditExBibl")};
      QVERIFY2(edits == c.edits, c.name);
    }
  }

  void listsAndTheMemoReadAsWritten() {
    WriteBytes(Path("OpsBoxBibl.txt"), "a\r\n\r\nb\r\n");
    // A lone "\r" or "\n" ends a line as well, and the last line counts without a break: three
    // entries.
    WriteBytes(Path("OpsOldFileBibl.txt"), "x\ry\nz");
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // It counts 15 bytes up to the last break, the zero, the 7 letters of "ignored" and the
    // literal's own terminator: 24. The memo gets only what stands before the first zero.
    WriteBytes(Path("OpsFBase.txt"), QByteArray("one\rtwo\nthree\r\n\0ignored", 24));
    {
      auto form = Open();
      QCOMPARE(Entries(*form, "ListBoxBibl"), QStringList({"a", "", "b"}));
      QCOMPARE(Entries(*form, "ListBoxOldFileBibl"), QStringList({"x", "y", "z"}));
      QCOMPARE(form->MemoFBase->toPlainText(), QStringLiteral("one\ntwo\nthree\n"));
      form->ListBoxOldFileBibl->clear();
      form->MemoFBase->setPlainText(QStringLiteral("no final break"));
    }
    // The memo is written as it stands, whereas a list entry always gets a closing line break.
    QCOMPARE(ReadBytes(Path("OpsFBase.txt")), QByteArray("no final break"));
    QCOMPARE(ReadBytes(Path("OpsOldFileBibl.txt")), QByteArray());
    auto form = Open();
    // An empty file must read as no entries at all, not as one empty entry.
    QVERIFY(Entries(*form, "ListBoxOldFileBibl").isEmpty());
  }

  void aValueBeginningWithTheMarksLettersReadsBack() {
    // In Windows-1251 "п»ї" is the bytes of the UTF-8 mark: such a file is written as UTF-8.
    const QString entry = QStringLiteral("п»ї/дом");
    {
      auto form = Open();
      form->ListBoxBibl->addItem(entry);
      form->MemoFBase->setPlainText(entry);
    }
    // The mark stands in front of the entry's own three letters, which take six bytes in UTF-8.
    // Reading strips the mark alone, so the letters come back; written in Windows-1251 they would
    // have been taken for the mark and lost.
    QCOMPARE(ReadBytes(Path("OpsBoxBibl.txt")), "\xEF\xBB\xBF" + (entry + "\r\n").toUtf8());
    auto form = Open();
    QCOMPARE(Entries(*form, "ListBoxBibl"), QStringList({entry}));
    QCOMPARE(form->MemoFBase->toPlainText(), entry);
  }

  // Text behind the mark reaches the controls as Qt's own UTF-8 decoder gives it, broken
  // sequences included.
  void textBehindTheMarkDecodesAsQtDecodesUtf8() {
    // Overlong forms, a surrogate, a code point above U+10FFFF, cut-off sequences, bytes that
    // UTF-8 never uses, a second mark, a noncharacter, and a whole character followed by a stray
    // continuation byte.
    QList<QByteArray> samples = {
        "\xC0\xAF",  "\xE0\x80\xAF", "\xED\xA0\x80",  "\xF4\x90\x80\x80", "a\xE2\x82",
        "\xE2\x82z", "\xFF\xFE",     "\xEF\xBB\xBFx", "\xEF\xBF\xBF",     "\xF0\x9F\x98\x80\x80"};
    // A fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    // Lead bytes, continuation bytes at the edges of their allowed ranges, one byte that is never
    // valid and a plain letter: random strings of these hit the decoder's borders far more often
    // than uniform bytes would.
    const char pieces[] = {'\x80', '\xBF', '\xC2', '\xDF', '\xE0', '\xED', '\xEF',
                           '\xF0', '\xF4', '\xF5', '\xA0', 'a',    '\x9F', '\x90'};
    for (int n = 0; n < 2000; ++n) {
      QByteArray bytes;
      // k counts down to 0 inclusive, so a sample has 1 to 8 bytes and is never empty.
      for (int k = random() % 8; k >= 0; --k) bytes.append(pieces[random() % sizeof pieces]);
      samples.push_back(bytes);
    }
    for (const QByteArray& bytes : samples) {
      QCOMPARE(morvelin::DecodeTextFile("\xEF\xBB\xBF" + bytes.toStdString()),
               QString::fromUtf8(bytes));
    }
  }

  // Such a folder counts as a missing file: the mask keeps its initial value and no error shows.
  // The checks run while the window is still open, so they say nothing about the writing at exit.
  void aFolderNamedLikeAFileIsPassedOver() {
    QDir(folder_->path()).mkdir("OpsMorvelin.txt");
    auto form = Open();
    QCOMPARE(Text(*form, "EditExBibl"), QStringLiteral("*.*"));
    QVERIFY(dialogs_.errors.isEmpty());
  }

  void aReadErrorEndsTheReadingAtThatFile() {
    WriteBytes(Path("OpsMorvelin.txt"), "EditFileInText=/read\r\n");
    // Exists as a file, opens, and fails on reading (for root as well): the memory of this
    // process at address 0.
    QVERIFY(QFile::link("/proc/self/mem", Path("OpsBoxBibl.txt")));
    WriteBytes(Path("OpsOldFileBibl.txt"), "not read\r\n");
    WriteBytes(Path("OpsFBase.txt"), "not read\r\n");
    auto form = Open();
    QCOMPARE(dialogs_.errors.size(), 1);
    QVERIFY(dialogs_.errors[0].contains(QStringLiteral("OpsBoxBibl.txt")));
    // What was read before the failure stays in the controls; the files after it in reading order
    // are not even tried, though they are readable.
    QCOMPARE(Text(*form, "EditFileIn"), QStringLiteral("/read"));
    QVERIFY(Entries(*form, "ListBoxBibl").isEmpty());
    QVERIFY(Entries(*form, "ListBoxOldFileBibl").isEmpty());
    QVERIFY(form->MemoFBase->toPlainText().isEmpty());
  }

  void aFileThatFailedToLoadIsLeftAsItWasAtExit() {
    // Reading order: general, library roots, older databases, database files.
    struct Case {
      const char* name;
      const char* failing;  // fails on reading (for root as well): the memory of this process
      const char* missing;  // absent at start, nullptr for none
      QString sentence;     // what the error box adds
    };
    // The sentence names the files that come after the failing one in reading order and exist. A
    // missing file is not named, as there is nothing in it to protect, and the wording changes
    // between one file and several.
    const Case cases[] = {
        {"the general file", "OpsMorvelin.txt", nullptr,
         QStringLiteral("Этот файл настроек и оставшиеся непрочитанными файлы OpsBoxBibl.txt, "
                        "OpsOldFileBibl.txt, OpsFBase.txt не будут перезаписаны при выходе из "
                        "программы.")},
        {"the library roots, a later file missing", "OpsBoxBibl.txt", "OpsOldFileBibl.txt",
         QStringLiteral("Этот файл настроек и оставшийся непрочитанным файл OpsFBase.txt не "
                        "будут перезаписаны при выходе из программы.")},
        {"the older databases", "OpsOldFileBibl.txt", nullptr,
         QStringLiteral("Этот файл настроек и оставшийся непрочитанным файл OpsFBase.txt не "
                        "будут перезаписаны при выходе из программы.")},
        {"the database files, read last", "OpsFBase.txt", nullptr,
         QStringLiteral("Этот файл настроек не будет перезаписан при выходе из программы.")},
    };
    // Must match the window's reading order: the final check treats whatever follows the failing
    // name as unread.
    const char* const order[] = {"OpsMorvelin.txt", "OpsBoxBibl.txt", "OpsOldFileBibl.txt",
                                 "OpsFBase.txt"};
    const QByteArray old_general = "EditFileInText=/old\r\n";
    const QByteArray old_list = "/old\r\n";
    // What each file holds when written from the controls as the test leaves them.
    const QMap<QString, QByteArray> written = {
        {"OpsMorvelin.txt",
         "EditFileInText=/new\r\nEditDirRootText=/new\r\nEditOutFileText=/new\r\n"
         "EditExBiblText=*.new\r\n"},
        {"OpsBoxBibl.txt", "/new\r\n"},
        {"OpsOldFileBibl.txt", "/new\r\n"},
        {"OpsFBase.txt", "/new"},
    };
    for (const Case& c : cases) {
      // Qt Test has called this only once for the whole function; each case needs an empty folder
      // and an empty list of errors.
      init();
      for (const char* name : order) {
        if (qstrcmp(name, c.failing) == 0) {
          QVERIFY(QFile::link("/proc/self/mem", Path(name)));
        } else if (c.missing == nullptr || qstrcmp(name, c.missing) != 0) {
          WriteBytes(Path(name), qstrcmp(name, "OpsMorvelin.txt") == 0 ? old_general : old_list);
        }
      }
      {
        auto form = Open();
        QVERIFY2(dialogs_.errors.size() == 1, c.name);
        // The system's reason, as the runs give it, whatever language Qt speaks.
        const QString prefix = QStringLiteral("Ошибка чтения файла \"") + Path(c.failing) + "\": ";
        QCOMPARE(dialogs_.errors[0],
                 prefix + QStringLiteral("Input/output error") + QLatin1Char('\n') + c.sentence);
        // What the user does afterwards reaches only the files that were read or absent.
        for (const char* edit : {"EditFileIn", "EditDirRoot", "EditOutFile"}) {
          form->findChild<QLineEdit*>(QString::fromLatin1(edit))->setText("/new");
        }
        form->EditExBibl->setText("*.new");
        form->ListBoxBibl->clear();
        form->ListBoxBibl->addItem("/new");
        form->ListBoxOldFileBibl->clear();
        form->ListBoxOldFileBibl->addItem("/new");
        form->MemoFBase->setPlainText("/new");
      }
      QVERIFY2(dialogs_.errors.size() == 1, c.name);  // nothing failed at exit
      // Turns true at the failing file, so the names after it in the order are those never read.
      // With OpsBoxBibl.txt failing and OpsOldFileBibl.txt missing, the general file and
      // OpsOldFileBibl.txt hold the new values, the link is untouched and OpsFBase.txt still holds
      // "/old".
      bool unread = false;
      for (const char* name : order) {
        const QString what = QStringLiteral("%1: %2").arg(c.name, name);
        if (qstrcmp(name, c.failing) == 0) {
          unread = true;
          // Writing this file would have put something else in place of the link or failed with a
          // second error.
          QVERIFY2(QFileInfo(Path(name)).symLinkTarget() == "/proc/self/mem", qPrintable(what));
        } else if (unread && (c.missing == nullptr || qstrcmp(name, c.missing) != 0)) {
          // The general file is first in the order and so never gets here, which is why comparing
          // with the list content is enough.
          QVERIFY2(ReadBytes(Path(name)) == old_list, qPrintable(what));
        } else {
          QVERIFY2(ReadBytes(Path(name)) == written[name], qPrintable(what));
        }
      }
    }
  }

  // The writing order differs from the reading order: the general file, then the memo's, then the
  // two lists. Hence the first exists afterwards and the lists do not.
  void aWriteErrorEndsTheWritingAtThatFile() {
    // A folder where the memo's file should go: it cannot be replaced by a file.
    QDir(folder_->path()).mkdir("OpsFBase.txt");
    { auto form = Open(); }
    QCOMPARE(dialogs_.errors.size(), 1);
    QVERIFY(dialogs_.errors[0].contains(QStringLiteral("OpsFBase.txt")));
    QVERIFY(QFile::exists(Path("OpsMorvelin.txt")));
    QVERIFY(!QFile::exists(Path("OpsBoxBibl.txt")));
    QVERIFY(!QFile::exists(Path("OpsOldFileBibl.txt")));
  }

  void anUnwritableProgramFolderMovesThemToTheUserConfig() {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // This variable overrides every other choice, so it must be unset for the fallback to show.
    qunsetenv("MORVELIN_SETTINGS_DIR");
    // Nobody, root included, may create files in /proc.
    QCOMPARE(morvelin::SettingsFolder::Resolve("/proc"), config.path() + "/morvelin");
    QCOMPARE(morvelin::SettingsFolder::Resolve(folder_->path()), folder_->path());
    // Root may write whatever the permission bits say, so this check means something only for
    // other users.
    if (geteuid() != 0) {
      QDir(folder_->path()).mkdir("ro");
      QFile::setPermissions(folder_->filePath("ro"), QFile::ReadOwner | QFile::ExeOwner);
      QCOMPARE(morvelin::SettingsFolder::Resolve(folder_->filePath("ro")),
               config.path() + "/morvelin");
    }
    // The installed program's folder is the package's, whoever may write there (root may).
    const QString installed = morvelin::SettingsFolder::InstalledFolder();
    QVERIFY(QDir::isAbsolutePath(installed));
    QCOMPARE(morvelin::SettingsFolder::Resolve(installed), config.path() + "/morvelin");
    // A trailing slash must not make the installed folder look like a different one.
    QCOMPARE(morvelin::SettingsFolder::Resolve(installed + "/"), config.path() + "/morvelin");
    qputenv("MORVELIN_SETTINGS_DIR", folder_->filePath("forced").toUtf8());
    QCOMPARE(morvelin::SettingsFolder::Resolve("/proc"), folder_->filePath("forced"));
    // Left set, it would also decide the Resolve call below.
    qunsetenv("MORVELIN_SETTINGS_DIR");

    // Written there, made first, and read back from there.
    const QString moved = morvelin::SettingsFolder::Resolve("/proc");
    {
      auto form = Open(moved);
      form->EditFileIn->setText("/in");
    }
    QVERIFY(dialogs_.errors.isEmpty());
    // "EditFileInText=/in" is 18 bytes and its line break 2, so the first 20 are exactly the first
    // line.
    QCOMPARE(ReadBytes(moved + "/OpsMorvelin.txt").left(20), QByteArray("EditFileInText=/in\r\n"));
    // Declared after config, this window is destroyed before it, so its last writing still finds
    // the folder there.
    auto form = Open(moved);
    QCOMPARE(Text(*form, "EditFileIn"), QStringLiteral("/in"));
    qunsetenv("XDG_CONFIG_HOME");
  }
};

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(SettingsTest)
#include "Settings_test.moc"
