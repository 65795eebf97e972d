/*
 * Turns one stat of the path into an identity; each failure on the way gives nullopt.
 */
#include "platform/PathIdentity.h"

#include <sys/stat.h>

#include "platform/PathAt.h"
#include "platform/StatIdentity.h"

namespace morvelin {

std::optional<FileIdentity> IdentityAtPath(const std::string& path) {
  const PathAt at(path);
  if (!at.Ok()) return std::nullopt;
  struct stat st {};
  // Flags of 0 follow a link at the name, so a dangling one gives nullopt.
  if (::fstatat(at.Dir(), at.Name(), &st, 0) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

}  // namespace morvelin
