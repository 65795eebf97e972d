#include "ui/Fonts.h"

#include <QStringList>

namespace morvelin {

namespace {
const QString kFamily = QStringLiteral("Tahoma");
}  // namespace

void InstallFontSubstitutes() {
  if (QFont::substitutes(kFamily).isEmpty()) {
    QFont::insertSubstitutions(kFamily, {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                         QStringLiteral("DejaVu Sans")});
  }
}

QFont FormFont() {
  InstallFontSubstitutes();
  return QFont(kFamily, 8);
}

QFont PixelFont(int pixels, bool bold) {
  InstallFontSubstitutes();
  QFont font(kFamily);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace morvelin
