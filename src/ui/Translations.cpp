/*
 * Loads Qt's Russian base texts from the library's own translations folder and installs them; a
 * translator that fails to load is deleted.
 */
#include "ui/Translations.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace morvelin {

void InstallRussianTranslation(QApplication& app) {
  auto* translator = new QTranslator(&app);
  if (translator->load(QStringLiteral("qtbase_ru"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

}  // namespace morvelin
