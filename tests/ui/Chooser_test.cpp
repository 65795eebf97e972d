// The best-name chooser's six handlers, driven inside its modal showing.
#include "FakeDialogs.h"
#include "ui/UnitBestName.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using morvelin::TFormBN;
using morvelin::test::FakeDialogs;

// Each test fills the chooser, shows it through ShowAndDo, acts on its widgets from inside the
// showing, and then checks Choice, the texts it copied out, or the paths the fake dialogs
// recorded.
class ChooserTest : public QObject {
  Q_OBJECT

 private:
  // Declared before chooser_, which is given its address, so it is destroyed after it. Tests clear
  // the record by assigning a new value, which keeps that address valid.
  FakeDialogs dialogs_;
  std::unique_ptr<TFormBN> chooser_;

  // Looks a child up by object name and type. It gives nullptr when none matches, and the callers
  // use the result unchecked, so the names here must follow the form's.
  template <typename T>
  T* Find(const char* name) {
    return chooser_->findChild<T*>(QString::fromLatin1(name));
  }
  void Fill(const char* path) {
    // Cleared first, because tests call Fill again on the same chooser and the names would pile
    // up.
    chooser_->ClearNames();
    chooser_->FilePath = path;
    // Names as the run gives them, native text: "Первый", "Второй", and a long third one.
    chooser_->AddName("Первый", 10);
    chooser_->AddName("Второй", 20);
    chooser_->AddName("Third\\a very long name that the list cannot show in full", 30);
  }
  // Shows the chooser modally and runs step inside the showing.
  void ShowAndDo(std::function<void()> step) {
    bool ran = false;
    // ShowModal blocks, so the step is queued beforehand and runs from the event loop inside it.
    // The step has to end the showing itself, by a deciding button or close(), or ShowModal does
    // not return.
    QTimer::singleShot(0, this, [&] {
      QTRY_VERIFY(QApplication::activeModalWidget() == chooser_.get());
      step();
      ran = true;
    });
    chooser_->ShowModal();
    // Catches a showing that ended without the step running to its end. A failure here leaves only
    // ShowAndDo; the calling test goes on.
    QVERIFY(ran);
    QVERIFY(!chooser_->isVisible());
  }
  void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }

 private slots:
  void init() {
    dialogs_ = FakeDialogs();
    chooser_ = std::make_unique<TFormBN>(&dialogs_);
    Fill("/in/a.rar");
  }
  void cleanup() { chooser_.reset(); }

  void showsTheNamesInOrderAndThePathInTheTitle() {
    // The step copies values out and they are compared after the showing: a failing QCOMPARE
    // inside the step would return from the lambda before close().
    QString title;
    QStringList names;
    ShowAndDo([&] {
      title = chooser_->windowTitle();
      auto* list = Find<QListWidget>("LBName");
      for (int i = 0; i < list->count(); ++i) names.push_back(list->item(i)->text());
      chooser_->close();
    });
    QCOMPARE(title, QStringLiteral("Выбор наилучшего имени для файла: /in/a.rar"));
    QCOMPARE(names.mid(0, 2), QStringList({QStringLiteral("Первый"), QStringLiteral("Второй")}));
    // The names and their tags must outlive the showing, as they are asked for after it has
    // closed. Tags go by zero-based index, so index 2 has the third name's 30.
    QCOMPARE(chooser_->NameCount(), 3);
    QCOMPARE(chooser_->NameTag(2), 30);
    QCOMPARE(Find<QGroupBox>("GroupBoxTest")->title(),
             QStringLiteral(" Выберите  наилучший вариант "));
  }

  void eachWayOutLeavesItsChoice() {
    struct Case {
      const char* name;
      int select;          // -1: nothing selected
      const char* button;  // nullptr: the close box
      int choice;
    };
    // Choice is the index of the chosen name. Ok without a selection and No both give 0, the first
    // name, while the close box gives -1 even with a row selected.
    const Case cases[] = {
        {"Ok without a selection", -1, "ButtonOk", 0},
        {"Ok on the third", 2, "ButtonOk", 2},
        {"No after selecting the third", 2, "ButtonNo", 0},
        {"close box", 1, nullptr, -1},
    };
    for (const Case& c : cases) {
      Fill("/in/a.rar");
      // No case expects 7, so a value left untouched fails.
      chooser_->Choice = 7;  // the showing must reset it
      ShowAndDo([&] {
        if (c.select >= 0) Find<QListWidget>("LBName")->setCurrentRow(c.select);
        if (c.button != nullptr) {
          Click(c.button);
        } else {
          chooser_->close();
        }
      });
      QVERIFY2(chooser_->Choice == c.choice, c.name);
    }
  }

  void escapeDoesNotDecide() {
    bool still_open = false;
    ShowAndDo([&] {
      // A plain QDialog closes on Escape; this one has to stay open until a button is clicked.
      QTest::keyClick(chooser_.get(), Qt::Key_Escape);
      still_open = chooser_->isVisible();
      Click("ButtonOk");
    });
    QVERIFY(still_open);
    QCOMPARE(chooser_->Choice, 0);
  }

  void viewOpensTheFileAndStaysOpen() {
    bool still_open = false;
    // Starts at a value the check does not expect, so it passes only if the step really read
    // Choice. During the showing Choice is still -1, and Ok then makes it 1, the selected row.
    int choice_after_view = 99;
    ShowAndDo([&] {
      Find<QListWidget>("LBName")->setCurrentRow(1);
      Click("ButtonView");
      still_open = chooser_->isVisible();
      choice_after_view = chooser_->Choice;
      Click("ButtonOk");
    });
    QCOMPARE(dialogs_.opened, QStringList({"/in/a.rar"}));
    QVERIFY(still_open);
    QCOMPARE(choice_after_view, -1);
    QCOMPARE(chooser_->Choice, 1);
  }

  void viewOfAnArchiveMemberOpensTheArchive() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    // Both files must exist on disk under these names: the first is the archive before the
    // separator, the second a whole name that contains it.
    for (const QString& name : {QStringLiteral("pack.zip"), QStringLiteral("a::b.pdf")}) {
      QFile file(root + "/" + name);
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    struct Case {
      QString shown, opened;
    };
    const Case kCases[] = {
        {root + "/pack.zip::Книги/a.pdf", root + "/pack.zip"},
        // A file of its own whose name holds the separator.
        {root + "/a::b.pdf", root + "/a::b.pdf"},
    };
    for (const Case& c : kCases) {
      // A new record for each case, so opened holds this case's path alone.
      dialogs_ = FakeDialogs();
      chooser_->FilePath = c.shown.toStdString();
      ShowAndDo([&] {
        Click("ButtonView");
        Click("ButtonOk");
      });
      QCOMPARE(dialogs_.opened, QStringList({c.opened}));
    }
  }

  void theMemoShowsTheSelectedNameUntilAKeyIsPressed() {
    QString shown, after_key;
    ShowAndDo([&] {
      auto* list = Find<QListWidget>("LBName");
      list->setCurrentRow(2);
      shown = Find<QPlainTextEdit>("MemoName")->toPlainText();
      QTest::keyClick(list, Qt::Key_Z);
      after_key = Find<QPlainTextEdit>("MemoName")->toPlainText();
      // Selecting the first row puts "Первый" into the memo, which is the text the second showing
      // must still have.
      list->setCurrentRow(0);
      chooser_->close();
    });
    QCOMPARE(shown, QStringLiteral("Third\\a very long name that the list cannot show in full"));
    QCOMPARE(after_key, QString());
    // The next showing, for another file, starts with nothing selected and the old text.
    Fill("/in/b.rar");
    QString kept;
    int selected = 0;
    ShowAndDo([&] {
      kept = Find<QPlainTextEdit>("MemoName")->toPlainText();
      selected = Find<QListWidget>("LBName")->selectedItems().size();
      chooser_->close();
    });
    QCOMPARE(kept, QStringLiteral("Первый"));
    QCOMPARE(selected, 0);
  }
};

// Provides main with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file, not in a header.
QTEST_MAIN(ChooserTest)
#include "Chooser_test.moc"
