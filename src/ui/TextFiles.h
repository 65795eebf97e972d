#pragma once

#include "ui/NativeText.h"

#include <QString>
#include <QStringList>

#include <string>

namespace morvelin {

// The small text files the window reads and writes: the settings files and the user's mask
// and list files. Their text rules (Windows-1251, or UTF-8 behind the byte-order mark when
// Windows-1251 falls short; reading stops at the first NUL) are core/SettingsText.h's; these
// are the window's QString forms of them and the file input and output. Lines end at CR LF, a
// lone CR or a lone LF; a line break at the very end gives no extra empty line.

// File bytes for a text: Windows-1251, or the mark and UTF-8 when Windows-1251 falls short.
// (The native forms, on std::string_view, are core/SettingsText.h's.)
std::string EncodeTextFile(const QString& text);
// The text of file bytes (up to a NUL), by the rule above; line breaks left as they are.
QString DecodeTextFile(const std::string& bytes);

// Splits a text by the line rule above.
QStringList SplitTextLines(const QString& text);

// The whole file (platform/InputFile.h, ReadFileToEnd). Throws Error when it cannot be opened
// or read.
std::string ReadFileBytes(const QString& path);
// Replaces the file with the bytes (platform/ReplaceFile.h): written to a temporary file
// beside it, synced, then renamed over it, so the old content stays whole until the new one
// is complete. Throws Error when it cannot be created or written.
void ReplaceFileBytes(const QString& path, const std::string& bytes);

// A line list: each line, the last one too, followed by CR LF; no lines, zero bytes.
QStringList ReadLinesFile(const QString& path);
void WriteLinesFile(const QString& path, const QStringList& lines);

// A text copy: the text with each line break as CR LF, and back with each line break
// (CR LF, lone CR, lone LF) as "\n", the form of the window's multi-line edits.
QString ReadTextCopyFile(const QString& path);
void WriteTextCopyFile(const QString& path, const QString& text);

}  // namespace morvelin
