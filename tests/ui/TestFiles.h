#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace morvelin::test {

// Writes the bytes exactly, making missing folders.
inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    qFatal("cannot write %s", qPrintable(path));
  file.write(bytes);
}

inline QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return file.readAll();
}

// Windows-1251 bytes of a text, spelled out for the letters the tests use, so that expected
// file contents do not come from the codec under test.
inline QByteArray Cp1251(const QString& text) {
  static const QString kUpper = QStringLiteral("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
  static const QString kLower = QStringLiteral("абвгдежзийклмнопрстуфхцчшщъыьэюя");
  QByteArray bytes;
  for (QChar ch : text) {
    if (ch.unicode() < 0x80) {
      bytes.append(static_cast<char>(ch.unicode()));
    } else if (ch == QChar(0x0401)) {  // Ё
      bytes.append('\xA8');
    } else if (ch == QChar(0x0451)) {  // ё
      bytes.append('\xB8');
    } else if (kUpper.contains(ch)) {
      bytes.append(static_cast<char>(0xC0 + kUpper.indexOf(ch)));
    } else if (kLower.contains(ch)) {
      bytes.append(static_cast<char>(0xE0 + kLower.indexOf(ch)));
    } else {
      qFatal("no cp1251 spelling for U+%04X in the test helper", ch.unicode());
    }
  }
  return bytes;
}

}  // namespace morvelin::test
