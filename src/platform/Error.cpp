#include "platform/Error.h"

#include <cstring>

namespace morvelin {

std::string FileErrorText(std::string_view action, std::string_view path, std::string_view reason) {
  std::string text;
  text.reserve(action.size() + path.size() + reason.size() + 4);
  text.append(action).append(" \"").append(path).append("\": ").append(reason);
  return text;
}

std::string SystemReason(int error_number) {
  // The GNU strerror_r: runs that read files on several threads may fail at once, and
  // strerror's buffer is shared between them.
  char buffer[256];
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

void ThrowFileError(const std::string& action, const std::string& path, int error_number) {
  throw Error(FileErrorText(action, path, SystemReason(error_number)));
}

}  // namespace morvelin
