// Draws the program's icon, the Help page logo's emblem (a stack of documents under a
// magnifier) on a square: morvelin_make_icon SIZE OUT.png. Run by the build for each size of
// the hicolor theme, so every size is drawn for its own pixels rather than scaled from one.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

// The drawing is laid out on a 64 x 64 grid and scaled to the size asked for.
constexpr double kGrid = 64.0;

void DrawBackground(QPainter& p) {
  QLinearGradient sky(0, 0, 0, kGrid);
  sky.setColorAt(0, QColor(0x1b, 0x3a, 0x6b));
  sky.setColorAt(1, QColor(0x0b, 0x1a, 0x33));
  QPainterPath tile;
  tile.addRoundedRect(QRectF(2, 2, kGrid - 4, kGrid - 4), 10, 10);
  p.fillPath(tile, sky);
}

void DrawDocuments(QPainter& p) {
  for (int i = 0; i < 3; ++i) {
    const QRectF page(9 + i * 6, 8 + i * 5, 24, 31);
    p.setPen(QPen(QColor(0x20, 0x30, 0x50), 1));
    p.setBrush(QColor(0xf4 - i * 12, 0xf0 - i * 10, 0xe4 - i * 8));
    p.drawRect(page);
    p.setPen(QPen(QColor(0x9a, 0xa8, 0xc0), 1.4));
    for (int line = 0; line < 4; ++line) {
      const double y = page.top() + 7 + line * 6;
      p.drawLine(QPointF(page.left() + 4, y), QPointF(page.right() - 4, y));
    }
  }
}

void DrawMagnifier(QPainter& p) {
  const QColor gold(0xff, 0xc8, 0x3d);
  p.setPen(QPen(gold, 6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(45, 45), QPointF(55, 55));
  p.setPen(QPen(gold, 3.5));
  p.setBrush(QColor(0x7f, 0xd4, 0xff, 110));
  p.drawEllipse(QPointF(36, 36), 12, 12);
}

}  // namespace

int main(int argc, char** argv) {
  const int size = argc == 3 ? std::atoi(argv[1]) : 0;
  if (size < 16 || size > 1024) {
    std::fputs("usage: morvelin_make_icon SIZE OUT.png (SIZE from 16 to 1024)\n", stderr);
    return 2;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / kGrid, size / kGrid);
  DrawBackground(p);
  DrawDocuments(p);
  DrawMagnifier(p);
  p.end();
  return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
