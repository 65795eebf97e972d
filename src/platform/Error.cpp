#include "platform/Error.h"

#include <cstring>

namespace morvelin {

void ThrowFileError(const std::string& action, const std::string& path, int error_number) {
  throw Error(action + " \"" + path + "\": " + std::strerror(error_number));
}

}  // namespace morvelin
