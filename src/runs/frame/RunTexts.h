#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvelin {

// The status texts and messages the runs show, in one place: the window's users know them by
// heart, so they stay exactly as they are. Progress displays do not read them; they follow
// the run's events (RunEvents.h).

// Before the databases are loaded.
inline constexpr std::string_view kLoadingStatus = "загружаем базу в списки...";
// The last text of every run, however it ended.
inline constexpr std::string_view kDoneStatus = "Операция завершена... ";
// A file whose CRC-32 could not be computed; the path follows.
inline constexpr std::string_view kCrcErrorMessage = "ошибка при вычислении CRC32, файл ";
// After an export whose fingerprint cache could not be written; the reason follows.
inline constexpr std::string_view kCacheNotSavedMessage = "fingerprint cache not saved: ";

// The text shown as a file's turn begins: "<prefix><i>/<n> Работа с файлом <path>", i counted
// from 1. The identification run has no prefix; the export's is "Ext- <mask> ". One object
// serves every file of a listing, reusing its buffer.
class FileStatusText {
 public:
  FileStatusText(std::string_view prefix, std::size_t total);
  // The text for file index (from 0); valid until the next call.
  std::string_view For(std::size_t index, std::string_view path);

 private:
  std::string prefix_;
  std::string of_total_;  // "/<n> Работа с файлом "
  std::string text_;
};

// The export's prefix for its per-file texts under mask: "Ext- <mask> ".
std::string ExportStatusPrefix(std::string_view mask);

}  // namespace morvelin
