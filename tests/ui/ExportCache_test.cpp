// The window's export takes a file's CRC-32 from the user's fingerprint cache when the file
// is as the cache recorded it; there is no control for it.
#include "FakeDialogs.h"
#include "OpenWindow.h"
#include "TestFiles.h"
#include "platform/Error.h"
#include "platform/StatIdentity.h"
#include "runs/fingerprints/CachedCrcSource.h"
#include "runs/fingerprints/FingerprintCacheFile.h"
#include "runs/frame/RunTexts.h"
#include "ui/Main.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using morvelin::TFormFnd;
using morvelin::test::FakeDialogs;
using morvelin::test::OpenWindow;
using morvelin::test::ReadBytes;
using morvelin::test::Shown;
using morvelin::test::WriteBytes;

namespace {

// Files installed with the system, changed long before any test runs.
constexpr const char* kOldFiles = "/usr/share/common-licenses";

}  // namespace

class ExportCacheTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { old_cache_home_ = qgetenv("XDG_CACHE_HOME"); }
  void cleanupTestCase() { qputenv("XDG_CACHE_HOME", old_cache_home_); }

  // The cache holds, for the file exactly as it stands, a CRC-32 that is not its own: only
  // an export that takes it from the cache writes it.
  void exportTakesCrcsFromTheCache() {
    QTemporaryDir dir;
    qputenv("XDG_CACHE_HOME", dir.filePath("cache-home").toLocal8Bit());
    const QString file = dir.filePath("lib/books/a.djvu");
    WriteBytes(file, "123456789");
    struct stat st {};
    QCOMPARE(::stat(file.toLocal8Bit().constData(), &st), 0);
    const morvelin::FileStamp stamp = morvelin::StampOfStat(st);
    morvelin::FingerprintCache planted;
    planted.Put(file.toStdString(), morvelin::CacheEntry{stamp, 7});
    morvelin::SaveFingerprintCache(morvelin::DefaultFingerprintCachePath(), planted,
                                   morvelin::ThisMachineTag());

    FakeDialogs dialogs;
    const auto form = OpenWindow(dialogs, dir.filePath("settings"), Shown::kNo);
    form->ListBoxBibl->addItem(dir.filePath("lib"));
    form->EditExBibl->setText(QStringLiteral("*.djvu"));
    form->EditOutFile->setText(dir.filePath("export.txt"));
    QTest::mouseClick(form->ButtonStartExp, Qt::LeftButton);
    QVERIFY(ReadBytes(dir.filePath("export.txt")).endsWith("00000000007;000000000009;books\r\n"));
    QVERIFY(dialogs.errors.isEmpty());
  }

  // A cache that cannot be written costs the export nothing but speed: the database is
  // written all the same, and once the run has ended one box says why the cache was not
  // saved, as the terminal program says it on stderr. The files of kOldFiles were changed
  // long ago, so a working cache takes their fingerprints and has something to save.
  void aCacheThatCannotBeWrittenIsToldInOneBoxAfterTheExport() {
    QTemporaryDir dir;
    WriteBytes(dir.filePath("lib/books/abc.txt"), "abc");
    QVERIFY(QFileInfo::exists(QString::fromUtf8(kOldFiles) + QStringLiteral("/GPL-3")));
    const std::string cannot_create = std::string(morvelin::kCannotCreate) + " \"";
    struct Case {
      const char* name;
      QString cache_home;
      std::string told;  // how the box's text begins; "" when the cache is saved
    };
    std::vector<Case> cases;
    cases.push_back({"a cache that can be written", dir.filePath("good-home"), ""});
    {
      const QString home = dir.filePath("home-is-a-file");
      WriteBytes(home, "not a folder");
      cases.push_back(
          {"the cache home is a file", home, cannot_create + home.toStdString() + "/morvelin\": "});
    }
    {
      const QString home = dir.filePath("link-home");
      QVERIFY(QDir().mkpath(dir.filePath("elsewhere")));
      QVERIFY(QDir().mkpath(home));
      QCOMPARE(::symlink(dir.filePath("elsewhere").toLocal8Bit().constData(),
                         (home + "/morvelin").toLocal8Bit().constData()),
               0);
      cases.push_back(
          {"the cache folder is a link", home,
           cannot_create + home.toStdString() +
               "/morvelin\": the folder is a symbolic link, which is not followed here"});
    }

    QByteArray database;  // the first case's, which every other case writes as well
    for (const Case& c : cases) {
      qputenv("XDG_CACHE_HOME", c.cache_home.toLocal8Bit());
      const QString out = dir.filePath(QStringLiteral("%1.txt").arg(c.name));
      FakeDialogs dialogs;
      // Each form its own settings, so that none starts with the last one's roots.
      const auto form = OpenWindow(
          dialogs, dir.filePath(QStringLiteral("settings of %1").arg(c.name)), Shown::kNo);
      QByteArray written_at_box;
      bool enabled_at_box = false;
      dialogs.on_message = [&](const QString& text) {
        if (!text.startsWith(QStringLiteral("fingerprint cache"))) return;
        written_at_box = ReadBytes(out);
        enabled_at_box = form->TNMain->isEnabled();
      };
      form->ListBoxBibl->addItem(dir.filePath("lib"));
      form->ListBoxBibl->addItem(QString::fromUtf8(kOldFiles));
      form->EditExBibl->setText(QStringLiteral("abc.txt;GPL-3"));
      form->EditOutFile->setText(out);
      QTest::mouseClick(form->ButtonStartExp, Qt::LeftButton);

      QVERIFY2(dialogs.errors.isEmpty(), c.name);
      const QByteArray written = ReadBytes(out);
      QVERIFY2(written.contains("00891568578;000000000003;books\r\n"), c.name);
      if (database.isEmpty()) database = written;
      QVERIFY2(written == database, c.name);
      QStringList told;
      for (const QString& text : dialogs.messages)
        if (text.contains(QStringLiteral("fingerprint cache"))) told.push_back(text);
      if (c.told.empty()) {
        QVERIFY2(told.isEmpty(), qPrintable(told.join(QStringLiteral(" | "))));
        QVERIFY2(QFileInfo::exists(c.cache_home + QStringLiteral("/morvelin/fingerprints")),
                 c.name);
        continue;
      }
      QVERIFY2(told.size() == 1, qPrintable(dialogs.messages.join(QStringLiteral(" | "))));
      const std::string box = told.front().toStdString();
      const std::string expected = std::string(morvelin::kCacheNotSavedMessage) + c.told;
      QVERIFY2(box.size() > expected.size() || c.told.back() != ' ', box.c_str());
      QVERIFY2(box.compare(0, expected.size(), expected) == 0, box.c_str());
      // The last box, shown with the run over and the database under its name.
      QVERIFY2(dialogs.messages.back() == told.front(), c.name);
      QVERIFY2(enabled_at_box, c.name);
      QVERIFY2(written_at_box == database, c.name);
      QVERIFY2(!QFileInfo::exists(dir.filePath("elsewhere/fingerprints")), c.name);
    }
  }

 private:
  QByteArray old_cache_home_;
};

QTEST_MAIN(ExportCacheTest)
#include "ExportCache_test.moc"
