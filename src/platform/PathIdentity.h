#pragma once

#include <optional>
#include <string>

#include "platform/FileIdentity.h"

namespace morvelin {

// Which file the path leads to now, and in which state (links followed, as opening it for
// reading follows them), or nullopt when it leads nowhere or cannot be looked at. One stat,
// whatever the path's length. Compared with the identity a read took (InputFile::Identity),
// it tells whether opening the name again would read that very file, unchanged.
[[nodiscard]] std::optional<FileIdentity> IdentityAtPath(const std::string& path);

}  // namespace morvelin
