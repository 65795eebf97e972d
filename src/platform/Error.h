#pragma once

#include <stdexcept>
#include <string>

namespace morvelin {

// The one exception type of the project: a failure that ends the current run or handler.
// what() is the text shown to the user; it names the file and gives the system's reason.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

// Throws Error with "<action> \"<path>\": <strerror(error_number)>".
[[noreturn]] void ThrowFileError(const std::string& action, const std::string& path,
                                 int error_number);

// Actions used in error texts, so that every layer words the same failure the same way.
inline constexpr const char* kCannotOpen = "Не удаётся открыть файл";
inline constexpr const char* kCannotRead = "Ошибка чтения файла";
inline constexpr const char* kCannotCreate = "Не удаётся создать файл";
inline constexpr const char* kCannotWrite = "Ошибка записи в файл";

}  // namespace morvelin
