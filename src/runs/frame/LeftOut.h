#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvelin {

// What a run left out, gathered from its events (RunEvents::FolderUnreadable, NameRefused)
// for one message at the run's end: a window shows one box then, not one per folder.
class LeftOutFolders {
 public:
  // The most folders of each kind the message names; the rest are counted.
  static constexpr std::size_t kMostNamed = 20;

  void Unreadable(std::string_view folder, int error_number);
  void Refused(std::string_view folder, std::string_view why);
  bool Empty() const { return unreadable_.empty() && refused_.empty(); }
  // Some folder was refused only for a character Windows-1251 cannot encode
  // (kCp1251CannotEncode), which a UTF-8 database holds as it is.
  bool Utf8WouldHoldSome() const { return utf8_would_hold_; }
  void Clear();

  // One text for every folder told, each kind under its heading with its count, the first
  // kMostNamed of it one a line ("<folder>: <reason>", control characters in the folder's
  // name shown as "?") and "... и ещё <n>" for the rest. "" when nothing was left out.
  std::string Message() const;

 private:
  std::vector<std::string> unreadable_;  // "<folder>: <reason>", in the order told
  std::vector<std::string> refused_;
  std::size_t more_unreadable_ = 0, more_refused_ = 0;  // told beyond kMostNamed
  bool utf8_would_hold_ = false;
};

// How a refusal for a character Windows-1251 lacks begins: "<this> (U+4E66)".
inline constexpr std::string_view kCp1251CannotEncode = "a character Windows-1251 cannot encode";

// The headings of the message, each followed by " (<count>):".
inline constexpr std::string_view kUnreadableFoldersHeading = "Не удалось прочитать папки";
inline constexpr std::string_view kRefusedNamesHeading =
    "Имена папок нельзя записать в базу без искажений, их файлы пропущены";

}  // namespace morvelin
