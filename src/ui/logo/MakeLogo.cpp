// Draws the 194 x 90 logo of the Help page: morvelin_make_logo OUT.jpg
// Run under QT_QPA_PLATFORM=offscreen; the result is committed as src/ui/Logo.jpg.
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

// Paints the whole picture in memory from back to front, each later shape covering the earlier
// ones, then saves it. Exits 2 on a wrong argument count, 1 when the image cannot be saved and 0
// otherwise.
int main(int argc, char** argv) {
  // Qt needs the application object before fonts can be used. It also takes its own options out of
  // argc, so the count is checked after it.
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: morvelin_make_logo OUT.jpg\n", stderr);
    return 2;
  }
  QImage image(194, 90, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient sky(0, 0, 0, 90);
  sky.setColorAt(0, QColor(0x1b, 0x3a, 0x6b));
  sky.setColorAt(1, QColor(0x0b, 0x1a, 0x33));
  p.fillRect(image.rect(), sky);

  // A stack of three documents.
  for (int i = 0; i < 3; ++i) {
    // Each page lies 7 right of and 6 below the one before: the last (i = 2) starts at (26, 26)
    // and ends at (60, 70).
    const QRectF page(12 + i * 7, 14 + i * 6, 34, 44);
    p.setPen(QPen(QColor(0x20, 0x30, 0x50), 1));
    p.setBrush(QColor(0xf4 - i * 12, 0xf0 - i * 10, 0xe4 - i * 8));
    p.drawRect(page);
    p.setPen(QPen(QColor(0x9a, 0xa8, 0xc0), 1.2));
    for (int line = 0; line < 4; ++line) {
      const double y = page.top() + 10 + line * 8;
      p.drawLine(QPointF(page.left() + 5, y), QPointF(page.right() - 5, y));
    }
  }
  // The magnifier over them.
  p.setPen(QPen(QColor(0xff, 0xc8, 0x3d), 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(55, 60), QPointF(68, 75));
  p.setPen(QPen(QColor(0xff, 0xc8, 0x3d), 3));
  // Alpha 90 of 255 lets the pages show through the lens.
  p.setBrush(QColor(0x7f, 0xd4, 0xff, 90));
  p.drawEllipse(QPointF(44, 48), 14, 14);

  QFont title(QStringLiteral("DejaVu Sans"));
  title.setPixelSize(22);
  title.setBold(true);
  p.setFont(title);
  p.setPen(QColor(0xff, 0xff, 0xff));
  p.drawText(QRectF(76, 16, 116, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Morvelin"));
  QFont sub(QStringLiteral("DejaVu Sans"));
  sub.setPixelSize(11);
  p.setFont(sub);
  p.setPen(QColor(0xff, 0xc8, 0x3d));
  p.drawText(QRectF(78, 46, 114, 16), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("CRC32 + размер"));
  p.setPen(QColor(0xa8, 0xc4, 0xe8));
  p.drawText(QRectF(78, 62, 114, 16), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("поиск документов"));
  // Painting has to be finished before the image is read for saving.
  p.end();
  return image.save(QString::fromLocal8Bit(argv[1]), "JPEG", 92) ? 0 : 1;
}
