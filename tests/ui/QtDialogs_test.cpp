// Qt's own dialogs behind the window's interface: answered by typing, as a user would.
#include "TestFiles.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>

using morvelin::QtDialogs;

namespace {

// Runs step on the file dialog once it is the modal window, without blocking its loop.
void WhenDialogShows(QObject* context, std::function<void(QFileDialog*)> step) {
  auto* poll = new QTimer(context);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, context, [poll, step] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    step(dialog);
  });
  poll->start();
}

// QFileDialog::selectFile does nothing while its name field has the focus, and typed keys
// open the completer, which takes the Return: put the text in the field and accept, as the
// dialog's own button does.
void TypeAndAccept(QFileDialog* dialog, const QString& text) {
  dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(text);
  static_cast<QDialog*>(dialog)->accept();
}

}  // namespace

class QtDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void openTakesANameThatDoesNotExistYet() {
    QTemporaryDir dir;
    QtDialogs dialogs;
    QStringList filters_shown;
    WhenDialogShows(this, [&](QFileDialog* dialog) {
      filters_shown = dialog->nameFilters();
      TypeAndAccept(dialog, dir.filePath(QStringLiteral("новая база.txt")));
    });
    const auto chosen = dialogs.OpenFile(nullptr, {"*.txt (*.txt)", "All (*.*)"}, QString());
    QCOMPARE(chosen.value_or(QString()), dir.filePath(QStringLiteral("новая база.txt")));
    QCOMPARE(filters_shown, QStringList({"*.txt (*.txt)", "All (*.*)"}));
  }

  void saveChoosesAnExistingFileWithoutAsking() {
    QTemporaryDir dir;
    morvelin::test::WriteBytes(dir.filePath("old.txt"), "x");
    QtDialogs dialogs;
    WhenDialogShows(this,
                    [&](QFileDialog* dialog) { TypeAndAccept(dialog, dir.filePath("old.txt")); });
    // A question box would be left open and time the test out.
    const auto chosen = dialogs.SaveFile(nullptr, {"*.txt (*.txt)", "all (*.*)"}, QString());
    QCOMPARE(chosen.value_or(QString()), dir.filePath("old.txt"));
  }

  void cancelGivesNothing() {
    QtDialogs dialogs;
    WhenDialogShows(this, [](QFileDialog* dialog) { dialog->reject(); });
    QVERIFY(!dialogs.OpenFile(nullptr, {"*.txt (*.txt)"}, QStringLiteral("/tmp/x.txt")));
  }

  void folderPickerOpensOnTheStartFolderAndMakesNoFolders() {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("Подпапка"));
    const QString start = dir.filePath(QStringLiteral("Подпапка"));
    QtDialogs dialogs;
    QString opened_on;
    bool can_make_folder = true;
    bool shows_make_folder = true;
    WhenDialogShows(this, [&](QFileDialog* dialog) {
      opened_on = dialog->directory().absolutePath();
      auto* make = dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
      // Greyed and hidden both: a greyed button alone would still show.
      can_make_folder = make != nullptr && make->isEnabled();
      shows_make_folder = make != nullptr && make->isVisible();
      static_cast<QDialog*>(dialog)->accept();
    });
    const auto chosen = dialogs.PickFolder(nullptr, QStringLiteral(" Выбор папки "), start);
    QCOMPARE(opened_on, start);
    QVERIFY(!can_make_folder);
    QVERIFY(!shows_make_folder);
    QCOMPARE(chosen.value_or(QString()), start);
  }
};

QTEST_MAIN(QtDialogsTest)
#include "QtDialogs_test.moc"
