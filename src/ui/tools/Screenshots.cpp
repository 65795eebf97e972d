// Renders every page of the main window and the chooser, with sample content, to PNG files:
// morvelin_screenshots OUT_FOLDER (run with QT_QPA_PLATFORM=offscreen; scripts/screenshots).
// With --after-runs it renders instead the window as a user finds it after each kind of run:
// a Find run, its undo (Ctrl+Z) and an export, each started from the keyboard on sample files
// in a temporary folder, with Qt's own message boxes answered as they come up; the control
// that has the focus is named on standard output.
#include "core/Cp1251.h"
#include "ui/Main.h"
#include "ui/Translations.h"
#include "ui/UnitBestName.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

bool Save(QWidget* window, const QString& path) {
  QApplication::processEvents();
  const bool saved = window->grab().save(path, "PNG");
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
  return saved;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    qFatal("cannot write %s", qPrintable(path));
}

QString FocusName(const QWidget* window) {
  // An inactive window has no focus widget; it gives the focus to this one when activated.
  const QWidget* focus =
      window->isActiveWindow() ? QApplication::focusWidget() : window->focusWidget();
  if (focus == nullptr) return QStringLiteral("nothing");
  return focus->objectName().isEmpty() ? QString::fromLatin1(focus->metaObject()->className())
                                       : focus->objectName();
}

// Answers each of Qt's message boxes as a user would: Yes to a question, OK to the others.
class BoxAnswerer : public QObject {
 public:
  BoxAnswerer() {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, [] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      std::printf("  box: %s\n", qPrintable(box->text()));
      QAbstractButton* yes = box->button(QMessageBox::Yes);
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      if (QAbstractButton* answer = yes != nullptr ? yes : ok) answer->click();
    });
    timer_.start();
  }

 private:
  QTimer timer_;
};

// A key as the user presses it: to the widget that has the focus.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) qFatal("no widget has the focus");
  QTest::keyClick(focus, key, modifiers);
}

// Moves the focus with the Tab key until the control has it, as a user does; the style then
// draws the focus, which it leaves out after a mouse click or a program's choice.
void TabTo(QWidget* control) {
  for (int presses = 0; presses < 100 && QApplication::focusWidget() != control; ++presses) {
    Press(Qt::Key_Tab);
  }
  if (QApplication::focusWidget() != control)
    qFatal("Tab does not reach %s", qPrintable(control->objectName()));
}

bool ShootAfterRuns(const QString& out) {
  QTemporaryDir work;
  // The runs' journal and fingerprint cache must not reach anybody's own.
  qputenv("XDG_STATE_HOME", work.filePath(QStringLiteral("state")).toUtf8());
  qputenv("XDG_CACHE_HOME", work.filePath(QStringLiteral("cache")).toUtf8());
  const QString in = work.filePath(QStringLiteral("Загрузки/Входящие"));
  const QString db = work.filePath(QStringLiteral("Базы/Библиотека.txt"));
  const QString to = work.filePath(QStringLiteral("Документы/Разобранные"));
  const QString library = work.filePath(QStringLiteral("Библиотека"));
  // "123456789" has the published CRC-32 0xCBF43926 = 3421780262.
  WriteFile(in + QStringLiteral("/a1f09c.djvu"), "123456789");
  WriteFile(db, QByteArray::fromStdString("// db\r\n03421780262;000000000009;" +
                                          morvelin::NativeToCp1251("Книги\\Кнут") + "\r\n"));
  WriteFile(library + QStringLiteral("/Книги/Кнут/том1.djvu"), "123456789");
  // A name Windows-1251 cannot hold: the export leaves that folder out and says so in a box
  // at its end, after the notebook is back.
  WriteFile(library + QStringLiteral("/书籍/b.djvu"), "another book");
  QDir().mkpath(to);

  BoxAnswerer answerer;
  morvelin::FormFndOptions options;
  options.settings_folder = work.filePath(QStringLiteral("settings"));
  morvelin::TFormFnd form(options);
  form.EditFileIn->setText(in);
  form.MemoFBase->setPlainText(db + QLatin1Char('\n'));
  form.EditDirRoot->setText(to);
  form.ListBoxBibl->addItem(library);
  form.EditOutFile->setText(work.filePath(QStringLiteral("Базы/Новая выгрузка.txt")));
  form.ShowCentered();
  QApplication::setActiveWindow(&form);
  if (!QTest::qWaitForWindowActive(&form)) qFatal("the window did not become active");
  form.TNMain->setFocus();

  bool ok = true;
  const auto shot = [&](const char* name) {
    // The offscreen platform has no window manager to give the window back its activation
    // when a message box closes; a desktop does, and the window then shows its focus.
    if (!form.isActiveWindow()) {
      std::printf("  (the window is activated again, as a desktop does after a box)\n");
      QApplication::setActiveWindow(&form);
      if (!QTest::qWaitForWindowActive(&form)) qFatal("the window did not become active");
    }
    std::printf("after the %s the focus is on %s\n", name, qPrintable(FocusName(&form)));
    ok &= Save(&form, out + QStringLiteral("/after-%1.png").arg(QString::fromLatin1(name)));
  };
  form.TNMain->setCurrentIndex(0);
  TabTo(form.ButtonExe);
  Press(Qt::Key_Space);
  shot("find");
  Press(Qt::Key_Z, Qt::ControlModifier);
  shot("undo");
  form.TNMain->setCurrentIndex(1);
  TabTo(form.ButtonStartExp);
  Press(Qt::Key_Space);
  shot("export");
  // Ctrl+Z pressed on the exit button: the undo leaves the focus on the notebook's tabs.
  form.TNMain->setCurrentIndex(0);
  TabTo(form.ButtonExe);
  Press(Qt::Key_Space);
  TabTo(form.BExit);
  Press(Qt::Key_Z, Qt::ControlModifier);
  shot("undo-from-exit");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool after_runs = argc == 3 && std::strcmp(argv[2], "--after-runs") == 0;
  if (argc != 2 && !after_runs) {
    std::fputs("usage: morvelin_screenshots OUT_FOLDER [--after-runs]\n", stderr);
    return 2;
  }
  morvelin::InstallRussianTranslation(app);
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  if (after_runs) return ShootAfterRuns(out) ? 0 : 1;
  QTemporaryDir settings;  // sample content must not reach anybody's settings

  bool ok = true;
  {
    morvelin::FormFndOptions options;
    options.settings_folder = settings.path();
    morvelin::TFormFnd form(options);
    form.EditFileIn->setText(QStringLiteral("/home/anna/Загрузки/Входящие"));
    form.MemoFBase->setPlainText(QStringLiteral(
        "/home/anna/Базы/Библиотека_Ёлкина.txt\n/home/anna/Базы/Журналы 2024.txt\n"));
    form.EditDirRoot->setText(QStringLiteral("/home/anna/Документы/Разобранные"));
    // Names in other scripts too: Greek from the form's font, Han from its fallback.
    form.ListBoxBibl->addItems({QStringLiteral("/home/anna/Библиотека"),
                                QStringLiteral("/media/архив/Книги и журналы"),
                                QStringLiteral("/media/архив/Βιβλία και περιοδικά"),
                                QStringLiteral("/media/архив/书籍和期刊")});
    form.EditOutFile->setText(QStringLiteral("/home/anna/Базы/Новая выгрузка.txt"));
    form.ListBoxOldFileBibl->addItems({QStringLiteral("/home/anna/Базы/Библиотека_Ёлкина.txt"),
                                       QStringLiteral("/home/anna/Базы/Журналы 2024.txt")});
    form.ShowStatus("Операция завершена... ");
    form.ShowCentered();
    const char* names[] = {"find", "export", "help"};
    for (int page = 0; page < 3; ++page) {
      form.TNMain->setCurrentIndex(page);
      ok &= Save(&form, out + QStringLiteral("/main-%1.png").arg(QString::fromLatin1(names[page])));
    }

    morvelin::TFormBN chooser;
    chooser.FilePath = "/home/anna/Загрузки/Входящие/a1f09c.djvu";
    for (const char* name : {"Книги\\Кнут\\Искусство программирования, том 1",
                             "Книги\\Программирование\\Кнут Д. Искусство программирования. "
                             "Том 1. Основные алгоритмы (3-е издание, 2019)",
                             "Разное\\Скан 17"}) {
      chooser.AddName(name, 0);
    }
    chooser.show();
    chooser.FormActivate();
    QApplication::processEvents();
    auto* list = chooser.findChild<QListWidget*>(QStringLiteral("LBName"));
    list->setCurrentRow(1);
    ok &= Save(&chooser, out + QStringLiteral("/chooser.png"));
    chooser.hide();
  }
  return ok ? 0 : 1;
}
