#include "ui/Fonts.h"

#include <QStringList>

namespace morvelin {

namespace {
const QString kFamily = QStringLiteral("Tahoma");
}  // namespace

void InstallFontSubstitutes() {
  if (QFont::substitutes(kFamily).isEmpty()) {
    // The last one has the Han characters that none of the others has. Qt takes the first
    // family present for the whole text and the later ones, before fontconfig's own guesses,
    // for characters it lacks; so the Latin, Cyrillic and Greek letters keep their metrics.
    QFont::insertSubstitutions(
        kFamily, {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                  QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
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
