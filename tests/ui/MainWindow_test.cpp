// The main window's controls, list-editing handlers, pickers, mask and list files, and the
// exit fade.
#include "FakeDialogs.h"
#include "OpenWindow.h"
#include "TestFiles.h"
#include "ui/Main.h"
#include "ui/RadioGroup.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using morvelin::TFormFnd;
using morvelin::test::Cp1251;
using morvelin::test::FakeDialogs;
using morvelin::test::OpenWindow;
using morvelin::test::ReadBytes;
using morvelin::test::WriteBytes;

// The window's opacity at each paint, repeats folded.
class OpacityRecorder : public QObject {
 public:
  // Filled from eventFilter in paint order. Only neighbouring repeats are folded, so a value that
  // came back after another one would be listed again.
  QList<qreal> steps;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      // The cast holds because the filter is installed on the window alone; on an object that is
      // not a widget it would be undefined.
      const qreal opacity = static_cast<QWidget*>(watched)->windowOpacity();
      // Several paints at one opacity count as one step: 1.0, 1.0, 254/255 gives two entries.
      if (steps.isEmpty() || steps.back() != opacity) steps.push_back(opacity);
    }
    // False passes the event on, so the window still paints itself while it is being watched.
    return false;
  }
};

// The next control Tab goes to: the focus chain without the controls' inner parts.
QWidget* NextTabStop(QWidget* widget) {
  // The focus chain is a ring, so the loop's test against the widget itself ends the walk when
  // nothing else takes Tab; the widget is then its own next stop. Visibility is not looked at,
  // which lets a test walk a page that is not on top.
  QWidget* next = widget->nextInFocusChain();
  while (next != widget && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  return next;
}

// Each test function gets its own window, folders and faked boxes from init(). A test queues
// replies in dialogs_.answers, clicks a button, then reads the controls, dialogs_.requests or the
// files written.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Must outlive form_, which writes its settings here as it is destroyed. Members are destroyed
  // in reverse order, so form_, declared last, goes first.
  std::unique_ptr<QTemporaryDir> settings_;
  std::unique_ptr<QTemporaryDir> files_;
  // The window holds a pointer to this object, so it too has to stay alive until form_ is gone.
  FakeDialogs dialogs_;
  std::unique_ptr<TFormFnd> form_;

  template <typename T>
  T* Find(const char* name) {
    // Searches the whole tree below the window by object name and type together; a control of the
    // right name but another type is also not found.
    T* widget = form_->findChild<T*>(QString::fromLatin1(name));
    // qFatal ends the whole test program, not just the current function, so callers use the result
    // without a null check.
    if (widget == nullptr) qFatal("no control %s", name);
    return widget;
  }
  // The click's handler has finished when this returns, so a test can check the result on its next
  // line. The click goes straight to the button, whose page need not be the current one.
  void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
  QStringList Entries(const char* list) {
    QStringList entries;
    auto* box = Find<QListWidget>(list);
    for (int i = 0; i < box->count(); ++i) entries.push_back(box->item(i)->text());
    return entries;
  }
  // Gives a path only and creates nothing, which the missing-file test relies on.
  QString File(const QString& name) const { return files_->filePath(name); }

 private slots:
  // Qt Test runs this before every test function. The window comes last, because it takes the
  // address of dialogs_ and the path of the settings folder.
  void init() {
    settings_ = std::make_unique<QTemporaryDir>();
    files_ = std::make_unique<QTemporaryDir>();
    // Assigning a new value drops the queued answers and recorded errors of the previous test,
    // while the object's address stays the same.
    dialogs_ = FakeDialogs();
    form_ = OpenWindow(dialogs_, settings_->path());
    QVERIFY(form_);
  }
  // Destroying the window here lets it write its settings while its folder still exists; init()
  // replaces that folder for the next test. After a test that has already reset form_ this does
  // nothing.
  void cleanup() { form_.reset(); }

  // The settings folder is new and empty, so what the window shows are its built-in values and
  // nothing read from a file.
  void firstStartShowsTheInitialValues() {
    QCOMPARE(form_->windowTitle(),
             QStringLiteral("Поиск документов (файлов) по размеру и  CRC32 (контрольной сумме)"));
    QCOMPARE(form_->size(), QSize(564, 523));
    auto* tabs = Find<QTabWidget>("TNMain");
    // The second page, Export, is in front at the start. Tests that need another page on top have
    // to switch to it first.
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Поиск (Find)"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Экспорт в файл (Export in file)"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Помощь (Help)"));
    QCOMPARE(Find<morvelin::RadioGroup>("RGExe")->ItemIndex(), 0);
    QCOMPARE(Find<morvelin::RadioGroup>("RGTypeExp")->ItemIndex(), 0);
    QVERIFY(!Find<QCheckBox>("CBoxSubDir")->isChecked());
    QVERIFY(!Find<QCheckBox>("CheckBoxDubl")->isChecked());
    QCOMPARE(Find<QLineEdit>("EditExBibl")->text(), QStringLiteral("*.*"));
    for (const char* edit : {"EditFileIn", "EditDirRoot", "EditOutFile"}) {
      QVERIFY2(Find<QLineEdit>(edit)->text().isEmpty(), edit);
    }
    QVERIFY(Find<QPlainTextEdit>("MemoFBase")->toPlainText().isEmpty());
    QCOMPARE(Find<QListWidget>("ListBoxBibl")->count(), 0);
    QCOMPARE(Find<QListWidget>("ListBoxOldFileBibl")->count(), 0);
    QVERIFY(Find<QLabel>("StatusPanel0")->text().isEmpty());
    QVERIFY(Find<QLabel>("StatusPanel1")->text().isEmpty());
    QVERIFY(dialogs_.errors.isEmpty());
    // Nothing is written before the window goes.
    QVERIFY(QDir(settings_->path()).entryList(QDir::Files).isEmpty());
  }

  // Captions are compared character for character, with their double spaces, outer blanks and
  // spelling as they stand, so a tidied caption fails here.
  void captionsStandExactly() {
    struct Case {
      const char* name;
      QString text;
    };
    const Case cases[] = {
        {"BExit", QStringLiteral("Выход (Exit )")},
        {"GBoxInFile", QStringLiteral(" Папка с файлами, которые хотим  идентифицировать ")},
        {"CBoxSubDir", QStringLiteral("с подкаталогами")},
        {"ButtonFileIn", QStringLiteral("?")},
        {"GroupBoxBase",
         QStringLiteral("Файлы с информацией для идентификации. (размер, crc32, Имя-Название)")},
        {"ButtonAdd", QStringLiteral("Добавить (Add)")},
        {"ButtonClear", QStringLiteral("Очистить (Clear)")},
        {"GBoxRoot", QStringLiteral(" Папка куда будем переносить идентифицированные файлы ")},
        {"GBoxExe", QStringLiteral(" Что будем делать с файлами ? ")},
        {"RGExe", QStringLiteral("Выбери!")},
        {"CheckBoxDubl", QStringLiteral("Диалог при повторе Crc32+Size")},
        {"ButtonExe", QStringLiteral("Выполнить (Start!)")},
        {"GBoxBibl", QStringLiteral(" Папки вашей библиотеки ")},
        {"Label3", QStringLiteral("Типы файлов библиотеки:")},
        {"ButtonLoadExBibl", QStringLiteral("Загр.")},
        {"ButtonSaveExBibl", QStringLiteral("Сохр.")},
        {"GroupBoxOutFile",
         QStringLiteral("Выберите файл куда выгружать инф. о файлах библиотеки")},
        {"ButtonSelOutFile", QStringLiteral("Выбрать")},
        {"GroupBoxTypeExp", QStringLiteral("Как будем выгружать инф. о файлах из библиотеки ?")},
        {"GroupBoxOld",
         QStringLiteral("Файлы с инф. о ранее выгруженных документах (файлах) библиотеки")},
        {"ButtonSaveAsOld", QStringLiteral("Сохранить")},
        {"ButtonLoadOld", QStringLiteral("Загрузить")},
        {"ButtonStartExp", QStringLiteral("Начать  выгрузку")},
        {"GBoxAbout", QStringLiteral("О программе (About)")},
        {"Label1", QStringLiteral("Morvelin ver. 0.1")},
        {"GroupBoxHelp", QStringLiteral("Поиощь (Help)")},
    };
    for (const Case& c : cases) {
      // Looked up as a plain QObject because the table mixes kinds of controls. A missing one is
      // reported by name instead of ending the program as Find would.
      QObject* control = form_->findChild<QObject*>(QString::fromLatin1(c.name));
      QVERIFY2(control != nullptr, c.name);
      QString text;
      // Each kind keeps its caption under a different getter. At most one of the three casts
      // succeeds; for a control of some other kind the text stays empty and the comparison fails.
      if (auto* box = qobject_cast<QGroupBox*>(control)) text = box->title();
      if (auto* button = qobject_cast<QAbstractButton*>(control)) text = button->text();
      if (auto* label = qobject_cast<QLabel*>(control)) text = label->text();
      QVERIFY2(text == c.text, c.name);
    }
    const QStringList modes = {
        QStringLiteral("Переносить в папки с именем взятым из базы"),
        QStringLiteral("Переименовывать файлы с именем взятым из базы"),
        QStringLiteral("Изменять имена файлов -дописывая имя(названия) слева"),
        QStringLiteral("Изменять имена файлов -дописывая имя(названия) справа")};
    const auto radios = Find<morvelin::RadioGroup>("RGExe")->findChildren<QAbstractButton*>();
    // Has to come before the loop: a failed QCOMPARE leaves the function, so radios[i] cannot run
    // past the end.
    QCOMPARE(radios.size(), modes.size());
    for (int i = 0; i < modes.size(); ++i) QCOMPARE(radios[i]->text(), modes[i]);
    // The logo is shown unscaled: the picture is smaller than the image.
    auto* logo = Find<QLabel>("ImageLogo");
    QCOMPARE(logo->size(), QSize(193, 88));
    QCOMPARE(logo->pixmap().size(), QSize(194, 90));
    QVERIFY(Find<QPlainTextEdit>("MemoHelp")->document()->lineCount() >= 20);
  }

  void resizingFollowsTheAnchors() {
    auto* edit = Find<QLineEdit>("EditOutFile");
    auto* button = Find<QPushButton>("ButtonSelOutFile");
    // Copies taken before the resize, since the controls' own geometry changes with it.
    const QRect edit_before = edit->geometry();
    const QRect button_before = button->geometry();
    // The window starts at 564 by 523, so this adds 100 in each direction; the +100 in the checks
    // below comes from here.
    form_->resize(664, 623);
    // Lets pending resize and layout events be handled before the positions are read.
    QApplication::processEvents();
    // Held on both sides, the edit takes the extra 100 as width; the button, held on the right
    // only, moves by 100 and keeps its size.
    QCOMPARE(edit->geometry().width(), edit_before.width() + 100);    // left, top, right
    QCOMPARE(button->geometry().left(), button_before.left() + 100);  // top, right
    QCOMPARE(button->geometry().size(), button_before.size());
    QCOMPARE(Find<QPushButton>("BExit")->height(), 40);  // the exit box keeps its height
    QCOMPARE(Find<QTabWidget>("TNMain")->height(), 540);
  }

  void tabWalksEachContainerInItsOrder() {
    // Inside GBoxInFile the edit comes first, then "?" (tab 1), then the check box (tab 2).
    auto* edit = Find<QLineEdit>("EditFileIn");
    // The cast gives both sides of the comparison the same pointer type. No key is sent: the chain
    // itself is read, so this works although the Find page is not in front.
    QCOMPARE(NextTabStop(edit), static_cast<QWidget*>(Find<QPushButton>("ButtonFileIn")));
    QCOMPARE(NextTabStop(Find<QPushButton>("ButtonFileIn")),
             static_cast<QWidget*>(Find<QCheckBox>("CBoxSubDir")));
    // On the Export page "Добавить" (tab 0) precedes "Очистить" (1), the list (2), "Удалить" (3).
    QCOMPARE(NextTabStop(Find<QPushButton>("ButtonAddBibl")),
             static_cast<QWidget*>(Find<QPushButton>("ButtonClearBibl")));
    QCOMPARE(NextTabStop(Find<QPushButton>("ButtonClearBibl")),
             static_cast<QWidget*>(Find<QListWidget>("ListBoxBibl")));
    QCOMPARE(NextTabStop(Find<QListWidget>("ListBoxBibl")),
             static_cast<QWidget*>(Find<QPushButton>("ButtonDelBibl")));
  }

  void tabLeavesEveryPageForTheExitButtonAndComesBack() {
    struct Case {
      int page;
      const char* last;  // the page's last tab stop
    };
    const Case cases[] = {{0, "ButtonSelDirRoot"}, {1, "ButtonStartExp"}, {2, "MemoHelp"}};
    auto* tabs = Find<QTabWidget>("TNMain");
    auto* exit = Find<QPushButton>("BExit");
    // OpenWindow leaves the window exposed but not active by default, and
    // QApplication::focusWidget() needs an active window to report a control.
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    for (const Case& c : cases) {
      // The page is switched before the focus is set, because a control on a hidden page cannot
      // take the focus yet.
      tabs->setCurrentIndex(c.page);
      auto* last = Find<QWidget>(c.last);
      last->setFocus(Qt::TabFocusReason);
      QCOMPARE(QApplication::focusWidget(), last);
      // The round trip for page 0: Tab goes from ButtonSelDirRoot to BExit and on to the tab bar,
      // then Shift+Tab goes back to BExit and to ButtonSelDirRoot. Every key is sent to the widget
      // that the check before it found focused.
      QTest::keyClick(last, Qt::Key_Tab);
      QVERIFY2(QApplication::focusWidget() == exit, c.last);
      QTest::keyClick(exit, Qt::Key_Tab);
      QVERIFY2(QApplication::focusWidget() == tabs->tabBar(), c.last);  // the notebook's tabs
      QTest::keyClick(tabs->tabBar(), Qt::Key_Backtab);
      QVERIFY2(QApplication::focusWidget() == exit, c.last);
      QTest::keyClick(exit, Qt::Key_Backtab);
      QVERIFY2(QApplication::focusWidget() == last, c.last);
    }
  }

  void afterADeleteNothingIsSelected() {
    struct Case {
      const char* list;
      const char* button;
      int row;
      QStringList left;
    };
    // First, middle and last row for both lists: an item view by itself moves the current row to a
    // neighbour when the current one is removed, and which neighbour depends on the position.
    const Case cases[] = {
        {"ListBoxBibl", "ButtonDelBibl", 0, {"b", "c"}},
        {"ListBoxBibl", "ButtonDelBibl", 1, {"a", "c"}},
        {"ListBoxBibl", "ButtonDelBibl", 2, {"a", "b"}},
        {"ListBoxOldFileBibl", "ButtonDelOld", 0, {"b", "c"}},
        {"ListBoxOldFileBibl", "ButtonDelOld", 1, {"a", "c"}},
        {"ListBoxOldFileBibl", "ButtonDelOld", 2, {"a", "b"}},
    };
    for (const Case& c : cases) {
      const QString what = QStringLiteral("%1, row %2").arg(c.list).arg(c.row);
      auto* list = Find<QListWidget>(c.list);
      // All cases share one window, so the entries left by the case before must go.
      list->clear();
      list->addItems({"a", "b", "c"});
      // Items are no widgets of their own: the click goes to the viewport, at the centre of the
      // row's rectangle, which is in viewport coordinates.
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                        list->visualItemRect(list->item(c.row)).center());
      // Makes sure the click did select the row; otherwise the delete below would prove nothing.
      QVERIFY2(list->selectedItems() == QList<QListWidgetItem*>({list->item(c.row)}),
               qPrintable(what));
      Click(c.button);
      QVERIFY2(Entries(c.list) == c.left, qPrintable(what));
      QVERIFY2(list->selectedItems().isEmpty(), qPrintable(what));
      QVERIFY2(list->currentRow() == -1, qPrintable(what));
      // With a, b, c and row 1 deleted, a and c remain. Had a neighbour been selected in its
      // place, this second press would take it too.
      Click(c.button);  // deletes nothing
      QVERIFY2(Entries(c.list) == c.left, qPrintable(what));
    }
    QVERIFY(dialogs_.errors.isEmpty());
  }

  void deleteButtonsTakeOnlyTheSelectedEntry() {
    for (const char* list : {"ListBoxBibl", "ListBoxOldFileBibl"}) {
      Find<QListWidget>(list)->addItems({"a", "b", "c"});
    }
    // Nothing is selected yet, so both presses must leave all three entries.
    Click("ButtonDelBibl");
    Click("ButtonDelOld");
    QCOMPARE(Entries("ListBoxBibl"), QStringList({"a", "b", "c"}));
    QCOMPARE(Entries("ListBoxOldFileBibl"), QStringList({"a", "b", "c"}));
    // Different rows in the two lists: b has to go from one and c from the other, so a button tied
    // to the wrong list would show.
    Find<QListWidget>("ListBoxBibl")->setCurrentRow(1);
    Find<QListWidget>("ListBoxOldFileBibl")->setCurrentRow(2);
    Click("ButtonDelBibl");
    Click("ButtonDelOld");
    QCOMPARE(Entries("ListBoxBibl"), QStringList({"a", "c"}));
    QCOMPARE(Entries("ListBoxOldFileBibl"), QStringList({"a", "b"}));
    Click("ButtonClearBibl");
    Click("ButtonClearOld");
    QVERIFY(Entries("ListBoxBibl").isEmpty());
    QVERIFY(Entries("ListBoxOldFileBibl").isEmpty());
    QVERIFY(dialogs_.errors.isEmpty());
  }

  void folderPickersStartWhereTheyShould() {
    const QString existing = files_->path();
    auto* edit = Find<QLineEdit>("EditFileIn");

    edit->setText(existing);
    // No answer is queued, which the faked box treats as a cancel; the request is still recorded,
    // so its start folder can be checked.
    Click("ButtonFileIn");  // cancelled
    QCOMPARE(dialogs_.requests.back().kind, QStringLiteral("folder"));
    QCOMPARE(dialogs_.requests.back().prompt, QStringLiteral(" Выбор папки "));
    QCOMPARE(dialogs_.requests.back().start, existing);
    QCOMPARE(edit->text(), existing);

    // A folder that does not exist is not offered as the start: the picker gets an empty one, and
    // the cancelled pick leaves the typed text alone.
    edit->setText(existing + "/нет такой");
    Click("ButtonFileIn");
    QCOMPARE(dialogs_.requests.back().start, QString());
    QCOMPARE(edit->text(), existing + "/нет такой");

    // The picked path goes into the field as given; nothing here creates it on disk.
    dialogs_.answers.push_back(QStringLiteral("/srv/входящие"));
    Click("ButtonFileIn");
    QCOMPARE(edit->text(), QStringLiteral("/srv/входящие"));

    Find<QLineEdit>("EditDirRoot")->setText(existing);
    dialogs_.answers.push_back(QStringLiteral("/srv/готово"));
    Click("ButtonSelDirRoot");
    QCOMPARE(dialogs_.requests.back().start, existing);
    QCOMPARE(Find<QLineEdit>("EditDirRoot")->text(), QStringLiteral("/srv/готово"));

    // The library picker never starts anywhere; no duplicate check.
    for (int i = 0; i < 2; ++i) {
      // The same folder is picked twice and both entries stay, as the final count of two shows.
      dialogs_.answers.push_back(existing);
      Click("ButtonAddBibl");
      QCOMPARE(dialogs_.requests.back().start, QString());
    }
    Click("ButtonAddBibl");  // cancelled
    QCOMPARE(Entries("ListBoxBibl"), QStringList({existing, existing}));
  }

  // When the memo is empty or ends in a break, the name is added with a break after it. When the
  // last line is still open, the break goes before the name and none follows, so "/a.txt" becomes
  // "/a.txt\n/b/x.txt".
  void addAppendsADatabaseLine() {
    struct Case {
      const char* name;
      QString before, after;
    };
    const Case cases[] = {
        {"empty memo", "", "/b/x.txt\n"},
        {"text without final break", "/a.txt", "/a.txt\n/b/x.txt"},
        {"text with final break", "/a.txt\n", "/a.txt\n/b/x.txt\n"},
    };
    auto* memo = Find<QPlainTextEdit>("MemoFBase");
    for (const Case& c : cases) {
      memo->setPlainText(c.before);
      dialogs_.answers.push_back(QStringLiteral("/b/x.txt"));
      Click("ButtonAdd");
      QVERIFY2(memo->toPlainText() == c.after, c.name);
    }
    Click("ButtonClear");
    QVERIFY(memo->toPlainText().isEmpty());
  }

  void fileDialogsUseTheirFiltersAndRememberTheLastName() {
    // Replies are used up in order, one for each box opened, and std::nullopt is a cancel.
    dialogs_.answers = {QStringLiteral("/d/база.txt"), std::nullopt, QStringLiteral("/d/out.txt")};
    Click("ButtonAddOld");      // open dialog: confirmed
    Click("ButtonSelOutFile");  // open dialog: cancelled, the name stays
    Click("ButtonSelOutFile");  // open dialog again
    QCOMPARE(dialogs_.requests[0].kind, QStringLiteral("open"));
    QCOMPARE(dialogs_.requests[0].filters,
             QStringList({QStringLiteral("*.txt (*.txt)"), QStringLiteral("All (*)")}));
    QCOMPARE(dialogs_.requests[0].start, QString());
    // ButtonAddOld and ButtonSelOutFile share one remembered name: the second button starts from
    // what the first one chose. The cancel in between does not clear it, so the third request
    // starts from the same name.
    QCOMPARE(dialogs_.requests[1].start, QStringLiteral("/d/база.txt"));
    QCOMPARE(dialogs_.requests[2].start, QStringLiteral("/d/база.txt"));
    QCOMPARE(Find<QLineEdit>("EditOutFile")->text(), QStringLiteral("/d/out.txt"));

    // The save dialog keeps its own name; loading the list asks through it.
    dialogs_.answers = {std::nullopt};
    Click("ButtonLoadOld");
    QCOMPARE(dialogs_.requests.back().kind, QStringLiteral("save"));
    QCOMPARE(dialogs_.requests.back().filters,
             QStringList({QStringLiteral("*.txt (*.txt)"), QStringLiteral("all (*)")}));
    // Still empty although the open dialog has remembered names by now, so the two dialogs do not
    // share them.
    QCOMPARE(dialogs_.requests.back().start, QString());
    // Saving the list asks through the open dialog, with its last name.
    dialogs_.answers = {std::nullopt};
    Click("ButtonSaveAsOld");
    QCOMPARE(dialogs_.requests.back().kind, QStringLiteral("open"));
    // The name comes from the third reply above, the last one confirmed in the open dialog; the
    // cancelled save dialog has not changed it.
    QCOMPARE(dialogs_.requests.back().start, QStringLiteral("/d/out.txt"));
  }

  void maskFilesLoadAndSaveByteForByte() {
    struct Case {
      const char* name;
      QByteArray file;
      QString text;      // EditExBibl after loading
      QByteArray saved;  // the file saving that text writes
    };
    // CR, LF and CRLF each end a line on loading, and every line then gets CRLF, the last
    // included. "a\rb\nc\r\n\r\nd" is five lines, a, b, c, an empty one and d. The NUL case passes
    // its length, 7 + 1 + 7 = 15 bytes, because a plain C string would stop at the NUL. An empty
    // file has no lines and stays empty.
    const Case cases[] = {
        {"one line", "*.pdf;*.djvu\r\n", "*.pdf;*.djvu\r\n", "*.pdf;*.djvu\r\n"},
        {"no final break", "*.pdf", "*.pdf\r\n", "*.pdf\r\n"},
        {"mixed breaks", "a\rb\nc\r\n\r\nd", "a\r\nb\r\nc\r\n\r\nd\r\n",
         "a\r\nb\r\nc\r\n\r\nd\r\n"},
        {"NUL ends the text", QByteArray("*.txt\r\n\0*.doc\r\n", 15), "*.txt\r\n", "*.txt\r\n"},
        {"cp1251", Cp1251(QStringLiteral("*.дум;Ёж*")), QStringLiteral("*.дум;Ёж*\r\n"),
         Cp1251(QStringLiteral("*.дум;Ёж*\r\n"))},
        {"empty file", "", "", ""},
    };
    for (const Case& c : cases) {
      const QString source = File("source.txt");
      const QString target = File("target.txt");
      WriteBytes(source, c.file);
      // The target already holds text, so a save that did not replace the whole file would leave a
      // tail, most plainly in the empty case.
      WriteBytes(target, "old content that must go");
      // The load takes the first path and the save the second, so the source cannot pass for the
      // result.
      dialogs_.answers = {source, target};
      Click("ButtonLoadExBibl");
      QVERIFY2(Find<QLineEdit>("EditExBibl")->text() == c.text, c.name);
      Click("ButtonSaveExBibl");
      QVERIFY2(ReadBytes(target) == c.saved, c.name);
    }
    QVERIFY(dialogs_.errors.isEmpty());
  }

  void listFilesLoadAndSaveByteForByte() {
    struct Case {
      const char* name;
      QStringList entries;
      QByteArray saved;
    };
    // Every entry is written with CRLF after it, so an empty entry is a bare CRLF and an empty
    // list is a file of no bytes. In the last case "b" goes through the same encoding as the name
    // that forced UTF-8.
    const Case cases[] = {
        {"empty list", {}, ""},
        {"empty entry kept",
         {"/a/x.txt", "", QStringLiteral("/б/Ёж.txt")},
         "/a/x.txt\r\n\r\n" + Cp1251(QStringLiteral("/б/Ёж.txt")) + "\r\n"},
        // A name cp1251 cannot hold is not lost to "?": the file turns to UTF-8 with a mark.
        {"beyond cp1251",
         {QStringLiteral("/книги/中文.txt"), "b"},
         "\xEF\xBB\xBF" + QStringLiteral("/книги/中文.txt").toUtf8() + "\r\nb\r\n"},
    };
    auto* list = Find<QListWidget>("ListBoxOldFileBibl");
    for (const Case& c : cases) {
      const QString file = File("list.txt");
      list->clear();
      list->addItems(c.entries);
      // One path twice: the save writes the file and the load reads it back, which checks the
      // round trip as well as the bytes.
      dialogs_.answers = {file, file};
      Click("ButtonSaveAsOld");
      QVERIFY2(ReadBytes(file) == c.saved, c.name);
      // An entry that is not in the file: it must be gone after the load, which replaces the list
      // and does not add to it.
      list->addItem("stale");
      Click("ButtonLoadOld");
      QVERIFY2(Entries("ListBoxOldFileBibl") == c.entries, c.name);
    }
    // Lines of any break style, and an empty line between two entries.
    WriteBytes(File("list.txt"), "x\r\n\ry\nz");
    dialogs_.answers = {File("list.txt")};
    Click("ButtonLoadOld");
    QCOMPARE(Entries("ListBoxOldFileBibl"), QStringList({"x", "", "y", "z"}));
    QVERIFY(dialogs_.errors.isEmpty());
  }

  void aMissingFileEndsTheLoadInTheErrorBox() {
    auto* list = Find<QListWidget>("ListBoxOldFileBibl");
    list->addItems({"kept"});
    // One reply for each of the two loads below; the file is never created.
    dialogs_.answers = {File("нет.txt"), File("нет.txt")};
    Click("ButtonLoadOld");
    Click("ButtonLoadExBibl");
    QCOMPARE(dialogs_.errors.size(), 2);
    QVERIFY(dialogs_.errors[0].contains(File("нет.txt")));
    // A failed load leaves the list and the mask as they were, so neither may be cleared before
    // the file has been read.
    QCOMPARE(Entries("ListBoxOldFileBibl"), QStringList({"kept"}));
    QCOMPARE(Find<QLineEdit>("EditExBibl")->text(), QStringLiteral("*.*"));
    // A save into a missing folder fails the same way, and the window goes on.
    dialogs_.answers = {File("нет/list.txt")};
    Click("ButtonSaveAsOld");
    QCOMPARE(dialogs_.errors.size(), 3);
    QVERIFY(form_->isVisible());
  }

  void exitFadesIn206StepsThenClosesAndWritesSettings() {
    // Each step repaints the window at once: the opacities the window is painted with are
    // the steps.
    OpacityRecorder recorder;
    // Watches the window object alone; paints of its child controls go to those children and are
    // not counted.
    form_->installEventFilter(&recorder);
    QElapsedTimer clock;
    clock.start();
    // Returns only when the fade is over, so the clock around it measures the whole fade.
    Click("BExit");
    const qint64 took = clock.elapsed();
    form_->removeEventFilter(&recorder);
    QList<qreal> expected;
    // Both ends count: 255 down to 50 is 255 - 50 + 1 = 206 values, from 1.0 to about 0.196. The
    // first is the fully opaque window, which therefore has to be painted too.
    for (int v = 255; v >= 50; --v) expected.push_back(v / 255.0);
    QCOMPARE(recorder.steps, expected);
    // A lower bound only: a slow machine may take longer, but the fade must not run faster than
    // this.
    QVERIFY2(took >= 686, qPrintable(QString::number(took)));
    QCOMPARE(form_->windowOpacity(), 50 / 255.0);
    QVERIFY(!form_->isVisible());
    // Closing only hides the window here. The settings are written when the object is destroyed,
    // so the file must be absent before the reset and present after it.
    QVERIFY(!QFile::exists(settings_->filePath("OpsMorvelin.txt")));
    form_.reset();
    QVERIFY(QFile::exists(settings_->filePath("OpsMorvelin.txt")));
  }
};

// Supplies main() with a QApplication and runs the private slots, with init() and cleanup() around
// each test function. The moc include after it is needed because the Q_OBJECT class is declared in
// a .cpp.
QTEST_MAIN(MainWindowTest)
#include "MainWindow_test.moc"
