// The window's export takes a file's CRC-32 from the user's fingerprint cache when the file
// is as the cache recorded it; there is no control for it.
#include "FakeDialogs.h"
#include "TestFiles.h"
#include "runs/CachedCrcSource.h"
#include "runs/FingerprintCacheFile.h"
#include "ui/Main.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using morvelin::TFormFnd;
using morvelin::test::FakeDialogs;
using morvelin::test::ReadBytes;
using morvelin::test::WriteBytes;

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
    const morvelin::FileStamp stamp{static_cast<std::uint64_t>(st.st_dev),
                                    static_cast<std::uint64_t>(st.st_ino),
                                    static_cast<std::uint64_t>(st.st_size),
                                    st.st_mtim.tv_sec,
                                    st.st_ctim.tv_sec,
                                    static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                                    static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
    morvelin::FingerprintCache planted;
    planted.Put(file.toStdString(), morvelin::CacheEntry{stamp, 7});
    morvelin::SaveFingerprintCache(morvelin::DefaultFingerprintCachePath(), planted,
                                   morvelin::ThisMachineTag());

    FakeDialogs dialogs;
    morvelin::FormFndOptions options;
    options.dialogs = &dialogs;
    options.settings_folder = dir.filePath("settings");
    TFormFnd form(options);
    form.ListBoxBibl->addItem(dir.filePath("lib"));
    form.EditExBibl->setText(QStringLiteral("*.djvu"));
    form.EditOutFile->setText(dir.filePath("export.txt"));
    QTest::mouseClick(form.ButtonStartExp, Qt::LeftButton);
    QVERIFY(ReadBytes(dir.filePath("export.txt")).endsWith("00000000007;000000000009;books\r\n"));
    QVERIFY(dialogs.errors.isEmpty());
  }

 private:
  QByteArray old_cache_home_;
};

QTEST_MAIN(ExportCacheTest)
#include "ExportCache_test.moc"
