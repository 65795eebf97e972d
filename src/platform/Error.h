#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace morvelin {

// The one exception type of the project: a failure that ends the current run or handler.
// what() is the text shown to the user; it names the file and gives the system's reason.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

// The one form of a file's error text, whoever words the reason:
// "<action> \"<path>\": <reason>".
std::string FileErrorText(std::string_view action, std::string_view path, std::string_view reason);

// The system's reason for an error number: strerror's English text (the C locale's), the
// same in every box and on every terminal, whichever front end or library met the failure
// and whatever language the process locale or LANGUAGE asks for.
std::string SystemReason(int error_number);

// Throws Error with FileErrorText(action, path, SystemReason(error_number)).
[[noreturn]] void ThrowFileError(const std::string& action, const std::string& path,
                                 int error_number);

// Actions used in error texts, so that every layer words the same failure the same way.
inline constexpr const char* kCannotOpen = "Не удаётся открыть файл";
inline constexpr const char* kCannotRead = "Ошибка чтения файла";
inline constexpr const char* kCannotCreate = "Не удаётся создать файл";
inline constexpr const char* kCannotWrite = "Ошибка записи в файл";

}  // namespace morvelin
