// Names in any script the window shows are drawn with real glyphs, not the empty boxes a
// font draws for characters it lacks: Cyrillic and Greek from the form's font, Han from the
// CJK font the window falls back to.
#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

namespace {

const QString kCjkFamily = QStringLiteral("WenQuanYi Micro Hei");

QList<QGlyphRun> GlyphRuns(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  return layout.glyphRuns();
}

bool IsHan(char32_t c) { return QChar::script(c) == QChar::Script_Han; }

}  // namespace

class FontsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(QFontDatabase::families().contains(kCjkFamily),
             "fonts-wqy-microhei is missing: scripts/install-deps installs it");
  }

  void everyScriptGetsGlyphs() {
    struct Case {
      const char* name;
      QString text;
    };
    const Case cases[] = {
        {"Cyrillic", QStringLiteral("Библиотека Ёлкина")},
        {"Greek", QStringLiteral("Βιβλία και περιοδικά")},
        {"Chinese", QStringLiteral("书籍和期刊")},
        {"a mixed path", QStringLiteral("/home/anna/书籍/Βιβλία/Книги 2024")},
    };
    const QFont fonts[] = {morvelin::FormFont(), morvelin::PixelFont(13),
                           morvelin::PixelFont(11, true)};
    for (const QFont& font : fonts) {
      for (const Case& c : cases) {
        const QString what = QStringLiteral("%1 at %2 px").arg(c.name).arg(font.pixelSize());
        int han_glyphs = 0;
        for (const QGlyphRun& run : GlyphRuns(font, c.text)) {
          // Glyph 0 is a font's "missing character" box.
          QVERIFY2(!run.glyphIndexes().contains(0),
                   qPrintable(what + " in " + run.rawFont().familyName()));
          if (run.rawFont().familyName() == kCjkFamily) han_glyphs += run.glyphIndexes().size();
        }
        qsizetype han_chars = 0;
        for (char32_t ch : c.text.toUcs4()) han_chars += IsHan(ch) ? 1 : 0;
        QVERIFY2(han_glyphs == han_chars, qPrintable(what));
      }
    }
  }

  void theCjkFontHoldsTheHanCharacters() {
    const QRawFont cjk = QRawFont::fromFont(QFont(kCjkFamily, 8));
    QCOMPARE(cjk.familyName(), kCjkFamily);
    for (char32_t ch : QStringLiteral("书籍和期刊文件夹").toUcs4()) {
      QVERIFY2(cjk.supportsCharacter(ch), qPrintable(QString::number(ch, 16)));
    }
  }
};

QTEST_MAIN(FontsTest)
#include "Fonts_test.moc"
