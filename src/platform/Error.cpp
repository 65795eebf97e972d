#include "platform/Error.h"

#include <locale.h>

#include <cstring>

namespace morvelin {

std::string FileErrorText(std::string_view action, std::string_view path, std::string_view reason) {
  std::string text;
  text.reserve(action.size() + path.size() + reason.size() + 4);
  text.append(action).append(" \"").append(path).append("\": ").append(reason);
  return text;
}

namespace {

// The "C" locale, made once. Qt sets the process locale from the environment, and glibc then
// translates strerror's text (LANGUAGE, LC_MESSAGES): the window would give its reasons in
// the desktop's language and the terminal runs in English, and a box would mix a Russian
// reason with Qt's text in another. The reasons are always taken in the C locale instead.
locale_t ReasonLocale() {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return c_locale;
}

}  // namespace

std::string SystemReason(int error_number) {
  // strerror_l is thread-safe: runs that read files on several threads may fail at once.
  // newlocale("C") cannot fail in glibc; the fallback only keeps a null handle out of it.
  if (const locale_t c_locale = ReasonLocale(); c_locale != locale_t{}) {
    return ::strerror_l(error_number, c_locale);
  }
  char buffer[256];
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

void ThrowFileError(const std::string& action, const std::string& path, int error_number) {
  throw Error(FileErrorText(action, path, SystemReason(error_number)));
}

}  // namespace morvelin
