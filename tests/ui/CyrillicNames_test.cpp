// File names go through the window byte for byte, whatever the locale it was started in: Qt 6
// takes file names as UTF-8 even in the plain C locale, and the runs never convert them.
// CTest runs this program twice, in the UTF-8 locale CI has and in LC_ALL=C.
#include "FakeDialogs.h"
#include "OpenWindow.h"
#include "TestFiles.h"
#include "ui/Main.h"

#include <dirent.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

using morvelin::TFormFnd;
using morvelin::test::Cp1251;
using morvelin::test::KeepJournalsIn;
using morvelin::test::ReadBytes;
using morvelin::test::Shown;
using morvelin::test::WindowFixture;

namespace {

// The names as the kernel holds them, read without Qt.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
  }
  return names;
}

void WriteNative(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) qFatal("cannot write %s", path.c_str());
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) qFatal("cannot make %s", path.c_str());
}

// "123456789" has the published CRC-32 0xCBF43926 = 3421780262.
const std::string kContent = "123456789";
// Cyrillic with Ё, typographic signs, a letter outside the Basic Multilingual Plane (four UTF-8
// bytes, two UTF-16 units in a QString), and Latin-1 bytes that are no UTF-8 at all.
const std::string kInFolder = "Входящие ёЁ №1";
const std::string kOutFolder = "Разобранные «новые»";
const std::string kFileNames[] = {"файл один.djvu", "книга \xF0\x9F\x93\x9A.djvu",
                                  "r\xE9sum\xE9.djvu"};

}  // namespace

class CyrillicNamesTest : public QObject, public WindowFixture {
  Q_OBJECT

 private:
  std::string Native(const std::string& relative) const {
    return dir_->path().toStdString() + "/" + relative;
  }
  QString Text(const std::string& relative) const {
    return QString::fromUtf8(Native(relative).c_str());
  }

 private slots:
  void initTestCase() {
    const char* locale = ::setlocale(LC_CTYPE, nullptr);
    const char* codeset = ::nl_langinfo(CODESET);
    qInfo("LC_CTYPE %s, character set %s", locale, codeset);
    // The C-locale run must really be one: Qt left the C locale's ASCII in place.
    if (qgetenv("LC_ALL") == "C") QVERIFY(std::strcmp(codeset, "UTF-8") != 0);
  }
  void init() {
    NewFolder();
    KeepJournalsIn(*dir_);
    QVERIFY(Open(Shown::kActive));
  }
  // Qt cannot name the Latin-1 file to remove it, so the folder goes byte for byte.
  void cleanup() {
    form_.reset();
    std::filesystem::remove_all(dir_->path().toStdString());
  }

  void aFindRunAndItsUndoKeepEveryNameByteForByte() {
    MakeFolder(Native(kInFolder));
    MakeFolder(Native(kOutFolder));
    const std::set<std::string> names(std::begin(kFileNames), std::end(kFileNames));
    for (const std::string& name : names) WriteNative(Native(kInFolder + "/" + name), kContent);
    const std::string database = "база «Кнут».txt";
    WriteNative(Native(database), "// db\r\n03421780262;000000000009;" +
                                      Cp1251(QStringLiteral("Книги\\Кнут")).toStdString() + "\r\n");

    form_->TNMain->setCurrentIndex(0);
    form_->EditFileIn->setText(Text(kInFolder));
    form_->MemoFBase->setPlainText(Text(database) + "\n");
    form_->EditDirRoot->setText(Text(kOutFolder));
    QTest::mouseClick(form_->ButtonExe, Qt::LeftButton);
    QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join("\n")));
    QVERIFY2(dialogs_.messages.isEmpty(), qPrintable(dialogs_.messages.join("\n")));
    QCOMPARE(Names(Native(kOutFolder)), std::set<std::string>({"Книги"}));
    QCOMPARE(Names(Native(kOutFolder + "/Книги")), std::set<std::string>({"Кнут"}));
    QCOMPARE(Names(Native(kOutFolder + "/Книги/Кнут")), names);
    QVERIFY(Names(Native(kInFolder)).empty());

    // Ctrl+Z reads the journal back and puts every file under its own bytes again.
    dialogs_.yes_no = {true};
    QTest::keyClick(form_->ButtonExe, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(dialogs_.questions.size(), 1);
    QCOMPARE(Names(Native(kInFolder)), names);
    QVERIFY(Names(Native(kOutFolder)).empty());
    QVERIFY2(dialogs_.messages.isEmpty(), qPrintable(dialogs_.messages.join("\n")));
  }

  void anExportWritesTheFolderNamesInWindows1251() {
    const std::string library = "Библиотека ёЁ";
    MakeFolder(Native(library));
    MakeFolder(Native(library + "/Ёлкин"));
    MakeFolder(Native(library + "/Ёлкин/Том №2"));
    WriteNative(Native(library + "/Ёлкин/Том №2/том.djvu"), kContent);
    const std::string out = "выгрузка «новая».txt";
    form_->TNMain->setCurrentIndex(1);
    form_->ListBoxBibl->addItem(Text(library));
    form_->EditOutFile->setText(Text(out));
    QTest::mouseClick(form_->ButtonStartExp, Qt::LeftButton);
    QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join("\n")));
    QVERIFY(Names(dir_->path().toStdString()).count(out) == 1);
    // Ё is 0xA8 and № 0xB9 in Windows-1251.
    QVERIFY(ReadBytes(Text(out)).endsWith("03421780262;000000000009;\xA8" +
                                          Cp1251(QStringLiteral("лкин")) + "\\" +
                                          Cp1251(QStringLiteral("Том")) +
                                          " \xB9"
                                          "2\r\n"));
  }
};

QTEST_MAIN(CyrillicNamesTest)
#include "CyrillicNames_test.moc"
