/*
 * Carries text between the window's QStrings and files on disk. A read goes from bytes through
 * decoding to line splitting or break conversion; a write runs these steps backwards and ends in
 * ReplaceFileBytes. The conversions themselves work on native strings.
 */
#include "ui/TextFiles.h"

#include "core/Lines.h"
#include "core/SettingsText.h"
#include "platform/InputFile.h"
#include "platform/ReplaceFile.h"

#include <string_view>

namespace morvelin {

std::string EncodeTextFile(const QString& text) { return EncodeTextFile(ToNative(text)); }

QString DecodeTextFile(const std::string& bytes) {
  // The explicit string_view selects the core overload; bytes as it stands would match this very
  // function.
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

std::string ReadFileBytes(const QString& path) { return ReadFileToEnd(ToNative(path)); }

void ReplaceFileBytes(const QString& path, const std::string& bytes) {
  ReplaceFile(ToNative(path), bytes);
}

QStringList ReadLinesFile(const QString& path) {
  return SplitTextLines(DecodeTextFile(ReadFileBytes(path)));
}

void WriteLinesFile(const QString& path, const QStringList& lines) {
  QString text;
  // The lines "a" and "b" become "a\r\nb\r\n"; an entry that holds a line break is read back as
  // two.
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
