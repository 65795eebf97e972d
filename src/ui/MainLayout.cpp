// The controls of the main window, as drawn at 96 dpi: place, size, docking, anchors, texts,
// initial values and keyboard order.
#include "ui/AnchorLayout.h"
#include "ui/Fonts.h"
#include "ui/GroupBoxStyle.h"
#include "ui/ListBoxes.h"
#include "ui/Main.h"
#include "ui/NamedWidget.h"
#include "ui/RadioGroup.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

namespace morvelin {

namespace {

using Dock = AnchorLayout::Dock;
// Short names for the anchor sets. A control keeps its drawn distance to the edges it is anchored
// to, so one held at both left and right changes width with its parent.
constexpr int kLT = AnchorLayout::kLeftTop;
constexpr int kLTR = AnchorLayout::kLeftTopRight;
constexpr int kTR = AnchorLayout::kTopRight;
constexpr int kAll = AnchorLayout::kAll;
// What a group box's frame and caption take from its docking room.
constexpr QMargins kGroupBoxFrame(2, 15, 2, 2);
// The size at which the three pages were drawn. The heights docked on a page add up to 412, as 49
// + 163 + 48 + 152 do on the Find page, so making one box taller means taking the difference from
// another.
constexpr QSize kPageSize(556, 412);

// Makes a named button that is not auto-default: in a dialog such a button would react to Enter,
// and Qt may reserve extra room around it for the default-button frame.
QPushButton* Button(const char* name, const QString& text, QWidget* parent) {
  auto* button = Named(new QPushButton(text, parent), name);
  button->setAutoDefault(false);
  return button;
}

QLineEdit* Edit(const char* name, QWidget* parent) { return Named(new QLineEdit(parent), name); }

}  // namespace

// Fills the three pages, then makes the exit box and the status bar, and places them on the form
// at the end. The control pointers have no initial value before this runs, so whatever uses them,
// such as ConnectDropTargets and FormCreate, has to come later. Qt parents own the controls.
void TFormFnd::BuildControls() {
  setObjectName(QStringLiteral("FormFnd"));
  setWindowTitle(
      QStringLiteral("Поиск документов (файлов) по размеру и  CRC32 (контрольной сумме)"));
  // Children inherit this font unless they are given their own, as the tab bar, Label1 and
  // MemoHelp are.
  setFont(FormFont());
  resize(564, 523);
  // The layout gets the same size as the window, because the rectangles placed on it are measured
  // against that size: 440 for the tabs, 57 for the exit box and 26 for the status bar make 523.
  auto* form = new AnchorLayout(this, QSize(564, 523));

  TNMain = Named(new QTabWidget(this), "TNMain");
  TNMain->tabBar()->setFont(PixelFont(11));
  // The pages start without a parent; addTab hands them to the tab widget, which owns them from
  // then on.
  auto* find_page = Named(new QWidget, "TabFind");
  auto* export_page = Named(new QWidget, "TabExport");
  auto* help_page = Named(new QWidget, "TabHelp");
  TNMain->addTab(find_page, QStringLiteral("Поиск (Find)"));
  TNMain->addTab(export_page, QStringLiteral("Экспорт в файл (Export in file)"));
  TNMain->addTab(help_page, QStringLiteral("Помощь (Help)"));
  BuildFindPage(find_page);
  BuildExportPage(export_page);
  BuildHelpPage(help_page);
  // The window opens on the export page. The index counts the addTab calls from 0 and is set after
  // them, since QTabWidget ignores an index it has no page for.
  TNMain->setCurrentIndex(1);

  GBExit = DrawnGroupBox("GBExit", QString(), this);
  // The frame leaves 564 - 2 - 2 = 560 by 57 - 15 - 2 = 40 for a docked child, which is the
  // rectangle of the button below.
  auto* exit_box = new AnchorLayout(GBExit, QSize(564, 57), kGroupBoxFrame);
  BExit = Button("BExit", QStringLiteral("Выход (Exit )"), GBExit);
  exit_box->Place(BExit, QRect(2, 15, 560, 40), kAll, Dock::kFill, 0);

  StatusBar = Named(new QStatusBar(this), "StatusBar");
  StatusPanel0 = Named(new QLabel(StatusBar), "StatusPanel0");
  StatusPanel0->setFixedWidth(50);
  StatusPanel1 = Named(new QLabel(StatusBar), "StatusPanel1");
  // The Ignored policy drops the text's own width from the reckoning, so this floor is what keeps
  // the panel from shrinking to nothing.
  StatusPanel1->setMinimumWidth(50);
  // The panel is as wide as the bar leaves; a long path must not widen the window.
  StatusPanel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  StatusBar->addWidget(StatusPanel0);
  // The stretch of 1 gives this panel the width that the fixed 50 pixels of the first one leave.
  StatusBar->addWidget(StatusPanel1, 1);

  // Docked from the bottom edge upwards: the status bar covers 497 to 523, the exit box 440 to
  // 497, and the tabs fill the rest, so they take up a change in the window's height.
  form->Place(StatusBar, QRect(0, 497, 564, 26), kLT, Dock::kBottom);
  form->Place(GBExit, QRect(0, 440, 564, 57), kLT, Dock::kBottom, 1);
  form->Place(TNMain, QRect(0, 0, 564, 440), kAll, Dock::kFill, 0);
  // Comes last, when the controls of the pages and the form have been placed with their order
  // numbers.
  ApplyTabOrder(this);
}

void TFormFnd::BuildFindPage(QWidget* page) {
  auto* layout = new AnchorLayout(page, kPageSize);

  GBoxInFile = DrawnGroupBox(
      "GBoxInFile", QStringLiteral(" Папка с файлами, которые хотим  идентифицировать "), page);
  // Each group box has a layout of its own, whose size must equal the box's rectangle on the page;
  // the children's rectangles count from the box's top-left corner.
  auto* in_file = new AnchorLayout(GBoxInFile, QSize(556, 49), kGroupBoxFrame);
  EditFileIn = Edit("EditFileIn", GBoxInFile);
  CBoxSubDir = Named(new QCheckBox(QStringLiteral("с подкаталогами"), GBoxInFile), "CBoxSubDir");
  CBoxArchives =
      Named(new QCheckBox(QStringLiteral("Смотреть в архивах"), GBoxInFile), "CBoxArchives");
  ButtonFileIn = Button("ButtonFileIn", QStringLiteral("?"), GBoxInFile);
  // The archives box takes its room from the edit, beside the subfolders box.
  in_file->Place(EditFileIn, QRect(8, 16, 226, 21), kLTR, Dock::kNone, 0);
  // The edit ends at 234, this box runs from 240 to 372, the subfolders box from 376 to 493, and
  // the button starts at 499. These three hold to the right edge, so only the edit changes width.
  // The last argument is the keyboard order: edit, button, subfolders, archives, not left to
  // right.
  in_file->Place(CBoxArchives, QRect(240, 16, 132, 17), kTR, Dock::kNone, 3);
  in_file->Place(CBoxSubDir, QRect(376, 16, 117, 17), kTR, Dock::kNone, 2);
  in_file->Place(ButtonFileIn, QRect(499, 16, 43, 21), kTR, Dock::kNone, 1);

  GroupBoxBase = DrawnGroupBox(
      "GroupBoxBase",
      QStringLiteral("Файлы с информацией для идентификации. (размер, crc32, Имя-Название)"), page);
  auto* base = new AnchorLayout(GroupBoxBase, QSize(556, 163), kGroupBoxFrame);
  MemoFBase = Named(new QPlainTextEdit(GroupBoxBase), "MemoFBase");
  // The memo holds one file per line, so a long path must not wrap and look like two entries.
  MemoFBase->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoFBase->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MemoFBase->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves to the next control instead of putting a tab character into the list of files.
  MemoFBase->setTabChangesFocus(true);
  ButtonAdd = Button("ButtonAdd", QStringLiteral("Добавить (Add)"), GroupBoxBase);
  ButtonClear = Button("ButtonClear", QStringLiteral("Очистить (Clear)"), GroupBoxBase);
  base->Place(MemoFBase, QRect(8, 16, 418, 87), kAll, Dock::kNone, 0);
  base->Place(ButtonAdd, QRect(441, 14, 101, 43), kTR, Dock::kNone, 1);
  base->Place(ButtonClear, QRect(441, 71, 101, 42), kTR, Dock::kNone, 2);

  GBoxRoot = DrawnGroupBox(
      "GBoxRoot", QStringLiteral(" Папка куда будем переносить идентифицированные файлы "), page);
  auto* root = new AnchorLayout(GBoxRoot, QSize(556, 48), kGroupBoxFrame);
  EditDirRoot = Edit("EditDirRoot", GBoxRoot);
  ButtonSelDirRoot = Button("ButtonSelDirRoot", QStringLiteral("?"), GBoxRoot);
  root->Place(EditDirRoot, QRect(8, 16, 476, 21), kLTR, Dock::kNone, 0);
  root->Place(ButtonSelDirRoot, QRect(499, 17, 43, 21), kTR, Dock::kNone, 1);

  GBoxExe = DrawnGroupBox("GBoxExe", QStringLiteral(" Что будем делать с файлами ? "), page);
  auto* exe = new AnchorLayout(GBoxExe, QSize(556, 152), kGroupBoxFrame);
  // ItemIndex reports a position in this list, 0 to 3, so reordering the texts changes which
  // number each choice stands for.
  RGExe = Named(
      new RadioGroup(QStringLiteral("Выбери!"),
                     {QStringLiteral("Переносить в папки с именем взятым из базы"),
                      QStringLiteral("Переименовывать файлы с именем взятым из базы"),
                      QStringLiteral("Изменять имена файлов -дописывая имя(названия) слева"),
                      QStringLiteral("Изменять имена файлов -дописывая имя(названия) справа")},
                     GBoxExe),
      "RGExe");
  RGExe->SetItemIndex(0);
  CheckBoxDubl = Named(new QCheckBox(QStringLiteral("Диалог при повторе Crc32+Size"), GBoxExe),
                       "CheckBoxDubl");
  ButtonExe = Button("ButtonExe", QStringLiteral("Выполнить (Start!)"), GBoxExe);
  exe->Place(RGExe, QRect(8, 16, 345, 122), kLT, Dock::kNone, 0);
  exe->Place(CheckBoxDubl, QRect(359, 24, 194, 17), kTR, Dock::kNone, 2);
  exe->Place(ButtonExe, QRect(427, 115, 115, 25), kTR, Dock::kNone, 1);

  layout->Place(GBoxInFile, QRect(0, 0, 556, 49), kLT, Dock::kTop, 0);
  // The two bottom boxes are placed from the lowest up, and GroupBoxBase fills what is left, 49 to
  // 212. The keyboard order differs from the order on screen: GBoxExe (2) comes before GBoxRoot
  // (3), which lies above it.
  layout->Place(GBoxExe, QRect(0, 260, 556, 152), kLT, Dock::kBottom, 2);
  layout->Place(GBoxRoot, QRect(0, 212, 556, 48), kLT, Dock::kBottom, 3);
  layout->Place(GroupBoxBase, QRect(0, 49, 556, 163), kAll, Dock::kFill, 1);
}

void TFormFnd::BuildExportPage(QWidget* page) {
  auto* layout = new AnchorLayout(page, kPageSize);

  GBoxBibl = DrawnGroupBox("GBoxBibl", QStringLiteral(" Папки вашей библиотеки "), page);
  auto* bibl = new AnchorLayout(GBoxBibl, QSize(556, 137), kGroupBoxFrame);
  ListBoxBibl = ListBox("ListBoxBibl", 13, GBoxBibl);
  ButtonAddBibl = Button("ButtonAddBibl", QStringLiteral("Добавить"), GBoxBibl);
  ButtonDelBibl = Button("ButtonDelBibl", QStringLiteral("Удалить"), GBoxBibl);
  ButtonClearBibl = Button("ButtonClearBibl", QStringLiteral("Очистить"), GBoxBibl);
  Label3 = Named(new QLabel(QStringLiteral("Типы файлов библиотеки:"), GBoxBibl), "Label3");
  EditExBibl = Edit("EditExBibl", GBoxBibl);
  // Holds only until FormCreate finds a general settings file, which replaces it, even with an
  // empty text.
  EditExBibl->setText(QStringLiteral("*.*"));
  ButtonLoadExBibl = Button("ButtonLoadExBibl", QStringLiteral("Загр."), GBoxBibl);
  ButtonSaveExBibl = Button("ButtonSaveExBibl", QStringLiteral("Сохр."), GBoxBibl);
  // The keyboard order starts at the Add button (0) and passes Clear (1) before it reaches this
  // list (2).
  bibl->Place(ListBoxBibl, QRect(8, 16, 443, 83), kLTR, Dock::kNone, 2);
  bibl->Place(ButtonAddBibl, QRect(467, 15, 75, 25), kTR, Dock::kNone, 0);
  bibl->Place(ButtonDelBibl, QRect(467, 42, 75, 25), kTR, Dock::kNone, 3);
  bibl->Place(ButtonClearBibl, QRect(467, 70, 75, 25), kTR, Dock::kNone, 1);
  bibl->Place(Label3, QRect(8, 112, 134, 13), kLT);
  bibl->Place(EditExBibl, QRect(152, 109, 299, 21), kLTR, Dock::kNone, 4);
  bibl->Place(ButtonLoadExBibl, QRect(466, 108, 35, 23), kTR, Dock::kNone, 5);
  bibl->Place(ButtonSaveExBibl, QRect(507, 108, 35, 23), kTR, Dock::kNone, 6);

  GroupBoxOutFile =
      DrawnGroupBox("GroupBoxOutFile",
                    QStringLiteral("Выберите файл куда выгружать инф. о файлах библиотеки"), page);
  auto* out_file = new AnchorLayout(GroupBoxOutFile, QSize(556, 48), kGroupBoxFrame);
  EditOutFile = Edit("EditOutFile", GroupBoxOutFile);
  ButtonSelOutFile = Button("ButtonSelOutFile", QStringLiteral("Выбрать"), GroupBoxOutFile);
  out_file->Place(EditOutFile, QRect(8, 16, 443, 21), kLTR, Dock::kNone, 0);
  out_file->Place(ButtonSelOutFile, QRect(467, 16, 75, 20), kTR, Dock::kNone, 1);

  GroupBoxTypeExp = DrawnGroupBox(
      "GroupBoxTypeExp", QStringLiteral("Как будем выгружать инф. о файлах из библиотеки ?"), page);
  auto* type_exp = new AnchorLayout(GroupBoxTypeExp, QSize(556, 227), kGroupBoxFrame);
  // Index 0 exports every file, index 1 only those missing from the lists in ListBoxOldFileBibl.
  RGTypeExp =
      Named(new RadioGroup(
                QString(),
                {QStringLiteral("Выгружаем инф. о ВСЕХ файлах библиотеки"),
                 QStringLiteral(
                     "Выгружаем инф. только о тех файлах, которые не описаны в списке (ниже)")},
                GroupBoxTypeExp),
            "RGTypeExp");
  RGTypeExp->SetItemIndex(0);
  // A child of GroupBoxTypeExp, not of the page, so it is placed through type_exp.
  GroupBoxOld = DrawnGroupBox(
      "GroupBoxOld",
      QStringLiteral("Файлы с инф. о ранее выгруженных документах (файлах) библиотеки"),
      GroupBoxTypeExp);
  auto* old = new AnchorLayout(GroupBoxOld, QSize(431, 150), kGroupBoxFrame);
  ListBoxOldFileBibl = ListBox("ListBoxOldFileBibl", 13, GroupBoxOld);
  ButtonAddOld = Button("ButtonAddOld", QStringLiteral("Добавить"), GroupBoxOld);
  ButtonDelOld = Button("ButtonDelOld", QStringLiteral("Удалить"), GroupBoxOld);
  ButtonClearOld = Button("ButtonClearOld", QStringLiteral("Очистить"), GroupBoxOld);
  ButtonSaveAsOld = Button("ButtonSaveAsOld", QStringLiteral("Сохранить"), GroupBoxOld);
  ButtonLoadOld = Button("ButtonLoadOld", QStringLiteral("Загрузить"), GroupBoxOld);
  old->Place(ListBoxOldFileBibl, QRect(3, 26, 311, 121), kAll, Dock::kNone, 0);
  old->Place(ButtonAddOld, QRect(335, 14, 75, 24), kTR, Dock::kNone, 1);
  old->Place(ButtonDelOld, QRect(335, 39, 75, 20), kTR, Dock::kNone, 2);
  old->Place(ButtonClearOld, QRect(335, 60, 75, 20), kTR, Dock::kNone, 3);
  old->Place(ButtonSaveAsOld, QRect(335, 90, 75, 20), kTR, Dock::kNone, 4);
  old->Place(ButtonLoadOld, QRect(335, 112, 75, 20), kTR, Dock::kNone, 5);
  ButtonStartExp = Button("ButtonStartExp", QStringLiteral("Начать  выгрузку"), GroupBoxTypeExp);
  type_exp->Place(RGTypeExp, QRect(2, 15, 552, 52), kLT, Dock::kTop, 0);
  // Starts at 67, where the docked radio group ends (15 + 52). It is anchored rather than docked
  // as a fill, because a fill would also cover the strip from 440 on that holds the start button.
  type_exp->Place(GroupBoxOld, QRect(3, 67, 431, 150), kAll, Dock::kNone, 1);
  type_exp->Place(ButtonStartExp, QRect(440, 81, 102, 25), kTR, Dock::kNone, 2);

  layout->Place(GBoxBibl, QRect(0, 0, 556, 137), kLT, Dock::kTop, 0);
  layout->Place(GroupBoxOutFile, QRect(0, 137, 556, 48), kLT, Dock::kTop, 1);
  layout->Place(GroupBoxTypeExp, QRect(0, 185, 556, 227), kAll, Dock::kFill, 2);
}

void TFormFnd::BuildHelpPage(QWidget* page) {
  auto* layout = new AnchorLayout(page, kPageSize);

  GBoxAbout = DrawnGroupBox("GBoxAbout", QStringLiteral("О программе (About)"), page);
  auto* about = new AnchorLayout(GBoxAbout, QSize(556, 114), kGroupBoxFrame);
  ImageLogo = Named(new QLabel(GBoxAbout), "ImageLogo");
  // The logo is 194 x 90 and the picture 193 x 88: shown unscaled from its top-left corner,
  // the picture cuts the rest.
  ImageLogo->setPixmap(QPixmap(QStringLiteral(":/Logo.jpg")));
  ImageLogo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ImageLogo->setScaledContents(false);
  ImageLogo->setContentsMargins(0, 0, 0, 0);
  Label1 = Named(new QLabel(QStringLiteral("Morvelin ver. 0.1"), GBoxAbout), "Label1");
  Label1->setFont(PixelFont(12, true));
  // The rectangle below uses the label's size, so the label is fitted to its text here, after the
  // font that decides that size is set.
  Label1->adjustSize();
  about->Place(ImageLogo, QRect(8, 15, 193, 88), kLT);
  about->Place(Label1, QRect(QPoint(232, 20), Label1->size()), kLT);

  GroupBoxHelp = DrawnGroupBox("GroupBoxHelp", QStringLiteral("Поиощь (Help)"), page);
  auto* help = new AnchorLayout(GroupBoxHelp, QSize(556, 298), kGroupBoxFrame);
  MemoHelp = Named(new QPlainTextEdit(GroupBoxHelp), "MemoHelp");
  MemoHelp->setReadOnly(true);
  MemoHelp->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // An always visible bar keeps the wrapping width the same whatever the length of the text.
  MemoHelp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoHelp->setFont(PixelFont(15));
  QPalette colours = MemoHelp->palette();
  // Takes the highlight colour of the active state and sets it for all states, so the background
  // stays the same when the window loses focus.
  colours.setColor(QPalette::Base, colours.color(QPalette::Active, QPalette::Highlight));
  colours.setColor(QPalette::Text, QColor(0x00, 0xFF, 0xFF));  // aqua
  MemoHelp->setPalette(colours);
  MemoHelp->setPlainText(HelpText());
  help->Place(MemoHelp, QRect(2, 15, 552, 281), kAll, Dock::kFill, 0);

  layout->Place(GBoxAbout, QRect(0, 0, 556, 114), kLT, Dock::kTop, 0);
  layout->Place(GroupBoxHelp, QRect(0, 114, 556, 298), kAll, Dock::kFill, 1);
}

}  // namespace morvelin
