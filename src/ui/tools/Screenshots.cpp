// Renders every page of the main window and the chooser, with sample content, to PNG files:
// morvelin_screenshots OUT_FOLDER (run with QT_QPA_PLATFORM=offscreen; scripts/screenshots).
#include "core/Cp1251.h"
#include "ui/Main.h"
#include "ui/Translations.h"
#include "ui/UnitBestName.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool Save(QWidget* window, const QString& path) {
  QApplication::processEvents();
  const bool saved = window->grab().save(path, "PNG");
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: morvelin_screenshots OUT_FOLDER\n", stderr);
    return 2;
  }
  morvelin::InstallRussianTranslation(app);
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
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
      chooser.AddName(morvelin::NativeToCp1251(name), 0);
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
