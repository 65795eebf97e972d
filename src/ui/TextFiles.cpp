#include "ui/TextFiles.h"

#include "core/Lines.h"
#include "core/SettingsText.h"
#include "platform/Error.h"

#include <QFile>
#include <QSaveFile>

#include <string_view>

namespace morvelin {

namespace {

std::string ErrorText(const char* action, const QString& path, const QString& reason) {
  return std::string(action) + " \"" + ToNative(path) + "\": " + ToNative(reason);
}

}  // namespace

std::string ToNative(const QString& text) { return text.toUtf8().toStdString(); }

QString FromNative(std::string_view native) {
  return QString::fromUtf8(native.data(), static_cast<qsizetype>(native.size()));
}

std::string EncodeTextFile(const QString& text) { return EncodeTextFile(ToNative(text)); }

QString DecodeTextFile(const std::string& bytes) {
  return FromNative(DecodeTextFile(std::string_view(bytes)));
}

QStringList SplitTextLines(const QString& text) {
  const std::string native = ToNative(text);
  QStringList lines;
  LineSplitter splitter(native);
  std::string_view line;
  while (splitter.Next(line)) lines.push_back(FromNative(line));
  return lines;
}

std::string ReadFileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw Error(ErrorText(kCannotOpen, path, file.errorString()));
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const qint64 got = file.read(buffer, sizeof buffer);
    if (got < 0) throw Error(ErrorText(kCannotRead, path, file.errorString()));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

void ReplaceFileBytes(const QString& path, const std::string& bytes) {
  QSaveFile file(path);
  // A file the user may write in a folder where nobody may create files (a shared folder)
  // is still written, in place, rather than refused.
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly)) {
    throw Error(ErrorText(kCannotCreate, path, file.errorString()));
  }
  if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !file.commit()) {
    const QString reason = file.errorString();
    file.cancelWriting();
    throw Error(ErrorText(kCannotWrite, path, reason));
  }
}

QStringList ReadLinesFile(const QString& path) {
  return SplitTextLines(DecodeTextFile(ReadFileBytes(path)));
}

void WriteLinesFile(const QString& path, const QStringList& lines) {
  QString text;
  for (const QString& line : lines) {
    text += line;
    text += QStringLiteral("\r\n");
  }
  ReplaceFileBytes(path, EncodeTextFile(text));
}

QString ReadTextCopyFile(const QString& path) {
  return FromNative(LfBreaks(DecodeTextFile(std::string_view(ReadFileBytes(path)))));
}

void WriteTextCopyFile(const QString& path, const QString& text) {
  ReplaceFileBytes(path, EncodeTextFile(CrLfBreaks(ToNative(text))));
}

}  // namespace morvelin
