#include "platform/UserCache.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <exception>

#include "platform/InputFile.h"

namespace morvelin {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The first line of a small system file without blanks around it; empty when unreadable.
std::string FirstLine(const std::string& path) {
  std::string text;
  try {
    text = ReadFileToEnd(path);
  } catch (const std::exception&) {
    return {};
  }
  text = text.substr(0, text.find('\n'));
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

}  // namespace

std::string UserCacheFolder() {
  // Relative values are to be ignored: they would name a different folder in every
  // working folder.
  const std::string xdg = Environment("XDG_CACHE_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg + "/morvelin";
  const std::string home = Environment("HOME");
  if (home.empty()) return {};
  return home + "/.cache/morvelin";
}

std::string MachineIdentity() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id = FirstLine(path);
    if (!id.empty()) return id;
  }
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

}  // namespace morvelin
