#include "ui/TextFiles.h"

#include "core/Cp1251.h"
#include "core/Lines.h"
#include "platform/Error.h"

#include <QFile>
#include <QSaveFile>

#include <string_view>

namespace morvelin {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

std::string ErrorText(const char* action, const QString& path, const QString& reason) {
  return std::string(action) + " \"" + ToNative(path) + "\": " + ToNative(reason);
}

std::string_view UpToNul(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

}  // namespace

std::string ToNative(const QString& text) { return text.toUtf8().toStdString(); }

QString FromNative(std::string_view native) {
  return QString::fromUtf8(native.data(), static_cast<qsizetype>(native.size()));
}

std::string EncodeTextFile(const QString& text) {
  const std::string native = ToNative(text);
  if (Cp1251CanHold(native)) return NativeToCp1251(native);
  return std::string(kUtf8Mark) + native;
}

QString DecodeTextFile(const std::string& bytes) {
  std::string_view view(bytes);
  if (view.starts_with(kUtf8Mark)) return FromNative(UpToNul(view.substr(kUtf8Mark.size())));
  return FromNative(Cp1251ToNative(UpToNul(view)));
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
  QString text = DecodeTextFile(ReadFileBytes(path));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

void WriteTextCopyFile(const QString& path, const QString& text) {
  QString copy = text;
  copy.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  ReplaceFileBytes(path, EncodeTextFile(copy));
}

}  // namespace morvelin
