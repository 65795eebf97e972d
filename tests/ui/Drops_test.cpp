// Files and folders dropped from a file manager onto the main window's fields and lists.
#include "FakeDialogs.h"
#include "OpenWindow.h"
#include "TestFiles.h"
#include "ui/Main.h"

#include <QAbstractScrollArea>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using morvelin::TFormFnd;
using morvelin::test::ReadBytes;
using morvelin::test::WindowFixture;
using morvelin::test::WriteBytes;

namespace {

constexpr Qt::DropActions kFileManager = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

struct DragOutcome {
  bool entered = false;  // the control accepted the drag as it came in
  bool dropped = false;  // and the drop
  Qt::DropAction action = Qt::IgnoreAction;
};

// Where the drag events reach a control: a list's or an edit's viewport, else itself.
QWidget* DropSurface(QWidget* control) {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) return area->viewport();
  return control;
}

// Drags the data over the control and drops it there, as Qt delivers a file manager's drag.
DragOutcome DragAndDrop(QWidget* control, const QMimeData& data,
                        Qt::DropActions offered = kFileManager) {
  QWidget* surface = DropSurface(control);
  const QPoint at = surface->rect().center();
  DragOutcome outcome;
  QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(surface, &enter);
  outcome.entered = enter.isAccepted();
  if (!outcome.entered) return outcome;
  QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(surface, &move);
  QDropEvent drop(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(surface, &drop);
  outcome.dropped = drop.isAccepted();
  outcome.action = drop.dropAction();
  return outcome;
}

std::unique_ptr<QMimeData> Urls(const QList<QUrl>& urls) {
  auto data = std::make_unique<QMimeData>();
  data->setUrls(urls);
  return data;
}

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text());
  return items;
}

}  // namespace

class DropsTest : public QObject, public WindowFixture {
  Q_OBJECT

 private:
  QUrl Url(const QString& relative) const { return QUrl::fromLocalFile(Path(relative)); }

 private slots:
  void init() {
    NewFolder();
    // Greek and Chinese names, as a user's library holds them.
    WriteBytes(Path("Βιβλία/a.txt"), "a");
    WriteBytes(Path("书籍/b.txt"), "b");
    WriteBytes(Path("bases/one.txt"), "1");
    WriteBytes(Path("bases/two.txt"), "2");
    QVERIFY(Open());
  }
  void cleanup() { form_.reset(); }

  void folderFieldsTakeAFolderOrAFilesFolder() {
    struct Case {
      const char* name;
      QList<QUrl> urls;
      QString taken;  // "" when the drop is refused and the field keeps its text
    };
    const Case cases[] = {
        {"a folder", {Url("Βιβλία")}, Path("Βιβλία")},
        {"a folder with a trailing slash", {QUrl("file://" + Path("书籍") + "/")}, Path("书籍")},
        {"a file gives its folder", {Url("书籍/b.txt")}, Path("书籍")},
        {"the first of several", {Url("Βιβλία/a.txt"), Url("书籍")}, Path("Βιβλία")},
        {"what does not exist is passed over", {Url("gone"), Url("书籍")}, Path("书籍")},
        {"nothing that exists", {Url("gone")}, ""},
        {"no local file", {QUrl("https://example.org/x/")}, ""},
        {"this machine by name", {QUrl("file://localhost" + Path("书籍"))}, Path("书籍")},
        {"another machine's folder", {QUrl("file://otherpc" + Path("书籍"))}, ""},
    };
    for (QLineEdit* field : {form_->EditFileIn, form_->EditDirRoot}) {
      for (const Case& c : cases) {
        const QString what = field->objectName() + ": " + c.name;
        field->setText(QStringLiteral("/before"));
        const DragOutcome outcome = DragAndDrop(field, *Urls(c.urls));
        QVERIFY2(outcome.entered == !c.taken.isEmpty(), qPrintable(what));
        QVERIFY2(outcome.dropped == !c.taken.isEmpty(), qPrintable(what));
        const QString expected = c.taken.isEmpty() ? QStringLiteral("/before") : c.taken;
        QVERIFY2(field->text() == expected, qPrintable(what + " -> " + field->text()));
      }
    }
  }

  void listsAddWhatTheyHold() {
    struct Case {
      const char* name;
      QListWidget* list;
      QList<QUrl> urls;
      QStringList added;  // empty when the drop is refused
    };
    const Case cases[] = {
        {"library: folders, and a file's folder once",
         form_->ListBoxBibl,
         {Url("Βιβλία"), Url("书籍/b.txt"), Url("书籍")},
         {Path("Βιβλία"), Path("书籍")}},
        {"library: nothing that exists", form_->ListBoxBibl, {Url("gone")}, {}},
        {"older databases: the files, not the folder",
         form_->ListBoxOldFileBibl,
         {Url("bases/one.txt"), Url("bases"), Url("bases/two.txt")},
         {Path("bases/one.txt"), Path("bases/two.txt")}},
        {"older databases: a folder alone", form_->ListBoxOldFileBibl, {Url("bases")}, {}},
    };
    for (const Case& c : cases) {
      c.list->clear();
      c.list->addItem(QStringLiteral("/kept"));
      const DragOutcome outcome = DragAndDrop(c.list, *Urls(c.urls));
      QVERIFY2(outcome.dropped == !c.added.isEmpty(), c.name);
      QCOMPARE(Items(c.list), QStringList{QStringLiteral("/kept")} + c.added);
    }
  }

  void theDatabaseEditAppendsLinesAsItsAddButton() {
    struct Case {
      const char* name;
      QString before;
      QString after;
    };
    const QString one = Path("bases/one.txt");
    const QString two = Path("bases/two.txt");
    const Case cases[] = {
        {"empty", "", one + "\n" + two + "\n"},
        {"ends with a line break", "/x.txt\n", "/x.txt\n" + one + "\n" + two + "\n"},
        // As two clicks of Add: each file goes on a line of its own, the last one left open.
        {"last line open", "/x.txt", "/x.txt\n" + one + "\n" + two},
    };
    for (const Case& c : cases) {
      form_->MemoFBase->setPlainText(c.before);
      const DragOutcome outcome =
          DragAndDrop(form_->MemoFBase, *Urls({Url("bases/one.txt"), Url("bases/two.txt")}));
      QVERIFY2(outcome.dropped, c.name);
      QCOMPARE(form_->MemoFBase->toPlainText(), c.after);
    }
    // A folder holds no database: refused, the text stays.
    form_->MemoFBase->setPlainText(QStringLiteral("/x.txt"));
    QVERIFY(!DragAndDrop(form_->MemoFBase, *Urls({Url("bases")})).entered);
    QCOMPARE(form_->MemoFBase->toPlainText(), QStringLiteral("/x.txt"));
  }

  void aDropIsNeverAMove() {
    // Taken as a move, the file manager would delete the dropped folder once we had it.
    struct Case {
      const char* name;
      Qt::DropActions offered;
      Qt::DropAction action;  // IgnoreAction: refused
    };
    const Case cases[] = {
        {"a file manager's offer", kFileManager, Qt::CopyAction},
        {"move or link", Qt::MoveAction | Qt::LinkAction, Qt::LinkAction},
        {"move only", Qt::MoveAction, Qt::IgnoreAction},
    };
    for (const Case& c : cases) {
      form_->EditFileIn->setText(QStringLiteral("/before"));
      const DragOutcome outcome = DragAndDrop(form_->EditFileIn, *Urls({Url("书籍")}), c.offered);
      QVERIFY2(outcome.dropped == (c.action != Qt::IgnoreAction), c.name);
      if (outcome.dropped) QCOMPARE(outcome.action, c.action);
      QCOMPARE(form_->EditFileIn->text(),
               c.action == Qt::IgnoreAction ? QStringLiteral("/before") : Path("书籍"));
      QVERIFY2(QFileInfo(Path("书籍/b.txt")).isFile(), c.name);
    }
  }

  void aNameTheWindowCannotHoldIsRefused() {
    // The window's texts are UTF-8: a byte that is none would come back as U+FFFD, naming
    // another folder, which exists here too.
    const QByteArray base = QFile::encodeName(dir_->path());
    const QByteArray bad = base + "/bad\xFF";
    QCOMPARE(::mkdir(bad.constData(), 0700), 0);
    // QTemporaryDir removes what it finds by decoded names, and this one decodes to another.
    const auto remove_bad = qScopeGuard([&bad] { ::rmdir(bad.constData()); });
    QCOMPARE(::mkdir(base + "/bad\xEF\xBF\xBD", 0700), 0);
    const QUrl url(QStringLiteral("file://") + QString::fromLatin1(base.toPercentEncoding("/")) +
                   QStringLiteral("/bad%FF"));
    form_->EditFileIn->setText(QStringLiteral("/before"));
    QVERIFY(!DragAndDrop(form_->EditFileIn, *Urls({url})).entered);
    QCOMPARE(form_->EditFileIn->text(), QStringLiteral("/before"));
  }

  void textDraggedBetweenEditsStillLandsAsText() {
    QMimeData text;
    text.setText(QStringLiteral("/typed/path"));
    form_->EditDirRoot->clear();
    const DragOutcome outcome = DragAndDrop(form_->EditDirRoot, text);
    QVERIFY(outcome.dropped);
    QCOMPARE(form_->EditDirRoot->text(), QStringLiteral("/typed/path"));
  }

  void droppedPathsReachTheRunAndTheSettings() {
    // Everything a find run needs, dropped: it moves the file the database names.
    WriteBytes(Path("in/doc.bin"), "123456789");  // CRC-32 0xCBF43926 = 3421780262
    WriteBytes(Path("bases/db.txt"), "03421780262;000000000009;Found\r\n");
    QDir().mkpath(Path("out"));
    form_->TNMain->setCurrentIndex(0);
    QVERIFY(DragAndDrop(form_->EditFileIn, *Urls({Url("in/doc.bin")})).dropped);
    QVERIFY(DragAndDrop(form_->MemoFBase, *Urls({Url("bases/db.txt")})).dropped);
    QVERIFY(DragAndDrop(form_->EditDirRoot, *Urls({Url("out")})).dropped);
    QTest::mouseClick(form_->ButtonExe, Qt::LeftButton);
    QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
    QVERIFY(QFileInfo(Path("out/Found/doc.bin")).isFile());

    QVERIFY(DragAndDrop(form_->ListBoxBibl, *Urls({Url("书籍")})).dropped);
    form_.reset();  // writes the settings files
    QCOMPARE(ReadBytes(Path("settings/OpsBoxBibl.txt")),
             QByteArray("\xEF\xBB\xBF") + Path("书籍").toUtf8() + "\r\n");
    QVERIFY(ReadBytes(Path("settings/OpsMorvelin.txt")).contains(Path("in").toUtf8()));
  }
};

QTEST_MAIN(DropsTest)
#include "Drops_test.moc"
