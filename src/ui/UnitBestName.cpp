/*
 * Lets the user pick one of several names for a file in a modal dialog. The caller sets FilePath
 * and fills the list, calls ShowModal, then reads Choice and can look up the entry's integer with
 * NameTag. Each showing resets Choice, and the two closing buttons set it before they end the
 * dialog. Selecting an entry copies its whole text to the memo below the list.
 */
#include "ui/UnitBestName.h"

#include "core/MemberNames.h"
#include "ui/AnchorLayout.h"
#include "ui/Dialogs.h"
#include "ui/Fonts.h"
#include "ui/GroupBoxStyle.h"
#include "ui/ListBoxes.h"
#include "ui/NamedWidget.h"
#include "ui/TextFiles.h"

#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace morvelin {

namespace {

constexpr int kTagRole = Qt::UserRole;
using Dock = AnchorLayout::Dock;

// What View opens: the file itself, or for a member of an archive, whose display name names
// no file, the archive that holds it, for the desktop's archive program to show. A file whose
// own name holds the separator is there by that name and is opened as itself.
QString ViewedPath(const std::string& file_path) {
  const QString path = FromNative(file_path);
  if (QFileInfo::exists(path)) return path;
  if (const auto member = SplitMemberDisplayName(file_path)) return FromNative(member->first);
  return path;
}

}  // namespace

TFormBN::TFormBN(ModalDialogs* dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs != nullptr ? dialogs : &TheQtDialogs()) {
  setObjectName(QStringLiteral("FormBN"));
  setWindowTitle(QStringLiteral("Выбор наилучшего имени"));
  setFont(FormFont());
  setSizeGripEnabled(true);
  resize(613, 348);
  // The rectangles below are in the coordinates of a 613 by 348 form: the button box takes the
  // bottom 76, which leaves 272 for the list box above.
  auto* form = new AnchorLayout(this, QSize(613, 348));

  GroupBoxButton = DrawnGroupBox("GroupBoxButton", QString(), this);
  auto* buttons = new AnchorLayout(GroupBoxButton, QSize(613, 76));
  ButtonOk = Named(new QPushButton(QStringLiteral("Принять (Ok)"), GroupBoxButton), "ButtonOk");
  ButtonNo = Named(new QPushButton(QStringLiteral("Отказаться"), GroupBoxButton), "ButtonNo");
  ButtonView =
      Named(new QPushButton(QStringLiteral("Просмотр (View)"), GroupBoxButton), "ButtonView");
  for (QPushButton* button : {ButtonOk, ButtonNo, ButtonView}) {
    // Neither Enter nor Esc may decide for the user: no default and no cancel button.
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  buttons->Place(ButtonOk, QRect(348, 16, 121, 49), AnchorLayout::kTopRight, Dock::kNone, 0);
  buttons->Place(ButtonNo, QRect(480, 16, 121, 49), AnchorLayout::kTopRight, Dock::kNone, 1);
  buttons->Place(ButtonView, QRect(11, 16, 121, 49), AnchorLayout::kLeftTop, Dock::kNone, 2);

  GroupBoxTest =
      DrawnGroupBox("GroupBoxTest", QStringLiteral(" Выберите  наилучший вариант "), this);
  auto* test = new AnchorLayout(GroupBoxTest, QSize(613, 272), QMargins(2, 15, 2, 2));
  LBName = ListBox("LBName", 16, GroupBoxTest);
  LBName->setFont(PixelFont(13));
  // The filter sees the list's key presses before the list handles them.
  LBName->installEventFilter(this);
  PanelName = Named(new QFrame(GroupBoxTest), "PanelName");
  auto* panel = new AnchorLayout(PanelName, QSize(609, 78));
  MemoName = Named(new QPlainTextEdit(PanelName), "MemoName");
  MemoName->setReadOnly(true);
  MemoName->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  MemoName->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoName->setFont(PixelFont(11));
  panel->Place(MemoName, QRect(0, 0, 609, 78), AnchorLayout::kAll, Dock::kFill, 0);
  test->Place(PanelName, QRect(2, 193, 609, 78), AnchorLayout::kLeftTop, Dock::kBottom, 1);
  // The list starts at 15 and is 178 high, so it ends at 193, where the memo's panel begins.
  test->Place(LBName, QRect(2, 15, 609, 178), AnchorLayout::kAll, Dock::kFill, 0);

  form->Place(GroupBoxButton, QRect(0, 272, 613, 76), AnchorLayout::kLeftTop, Dock::kBottom, 0);
  form->Place(GroupBoxTest, QRect(0, 0, 613, 272), AnchorLayout::kAll, Dock::kFill, 1);
  ApplyTabOrder(this);

  connect(ButtonOk, &QPushButton::clicked, this, &TFormBN::ButtonOkClick);
  connect(ButtonNo, &QPushButton::clicked, this, &TFormBN::ButtonNoClick);
  connect(ButtonView, &QPushButton::clicked, this, &TFormBN::ButtonViewClick);
  // The signal covers mouse and keyboard alike, and also comes when a selection is removed, so the
  // handler must expect an empty one.
  connect(LBName, &QListWidget::itemSelectionChanged, this, &TFormBN::LBNameClick);
}

void TFormBN::ClearNames() { LBName->clear(); }

void TFormBN::AddName(std::string_view name, int tag) {
  // Constructing the item with the list as parent appends it and gives the list ownership, so
  // entry indexes follow the order of the calls.
  auto* item = new QListWidgetItem(FromNative(name), LBName);
  item->setData(kTagRole, tag);
}

int TFormBN::NameCount() const { return LBName->count(); }

// entry must lie between 0 and NameCount() - 1: item() returns null outside that range and is
// dereferenced here.
int TFormBN::NameTag(int entry) const { return LBName->item(entry)->data(kTagRole).toInt(); }

void TFormBN::ShowModal() {
  if (QScreen* screen = this->screen()) {
    // On a free area of 1920 by 1040 at the origin, the centre (959, 519) less the form's (306,
    // 173) puts the window at (653, 346).
    move(screen->availableGeometry().center() - rect().center());
  }
  exec();
}

void TFormBN::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show comes from the window system, such as a restore after minimising, and does
  // not begin a new choice.
  if (!event->spontaneous()) FormActivate();
}

void TFormBN::FormActivate() {
  // This value remains if the window is closed without a button. FilePath has to be set before the
  // showing, as the title is built here.
  Choice = -1;
  setWindowTitle(QStringLiteral("Выбор наилучшего имени для файла: ") + FromNative(FilePath));
}

void TFormBN::ButtonOkClick() {
  const QList<QListWidgetItem*> selected = LBName->selectedItems();
  // Ok with nothing selected gives 0, the same as declining, so the first entry serves as the
  // default and a caller cannot tell these cases apart by Choice.
  Choice = selected.isEmpty() ? 0 : LBName->row(selected.front());
  accept();
}

void TFormBN::ButtonNoClick() {
  Choice = 0;
  reject();
}

void TFormBN::ButtonViewClick() { dialogs_->OpenDocument(ViewedPath(FilePath)); }

void TFormBN::LBNameClick() {
  const QList<QListWidgetItem*> selected = LBName->selectedItems();
  // With no selection the memo keeps the text it has.
  if (!selected.isEmpty()) MemoName->setPlainText(selected.front()->text());
}

void TFormBN::LBNameKeyPress() { MemoName->clear(); }

void TFormBN::keyPressEvent(QKeyEvent* event) {
  // Without a cancel button Esc leaves the window open, as the close box is the only way
  // out without a choice.
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

bool TFormBN::eventFilter(QObject* watched, QEvent* event) {
  // Only keys that produce text clear the memo; arrow keys have none, so moving through the list
  // leaves the update to LBNameClick.
  if (watched == LBName && event->type() == QEvent::KeyPress &&
      !static_cast<QKeyEvent*>(event)->text().isEmpty()) {
    LBNameKeyPress();  // the list's own search by first letter still follows
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace morvelin
