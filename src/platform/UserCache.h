#pragma once

#include <string>

namespace morvelin {

// The folder of this user's caches for the program: $XDG_CACHE_HOME/morvelin when that is
// an absolute path, else $HOME/.cache/morvelin. Empty when neither is set (no place to keep
// a cache). Nothing is created.
std::string UserCacheFolder();

// What tells this machine from another one: /etc/machine-id (or the D-Bus copy of it), else
// the host name; empty when none can be read. Callers keep a digest of it, never the text.
std::string MachineIdentity();

}  // namespace morvelin
