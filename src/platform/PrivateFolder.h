#pragma once

#include <optional>
#include <string>

namespace morvelin {

// The program's own folders for files that name the user's files (the fingerprint cache, the
// run journals), which are therefore the user's alone.
//
// Makes folder and its missing parents (mode 0700), then holds the last own_levels levels of
// folder to these rules: each is a folder itself, never a symbolic link to one, and belongs to
// this user (the effective user), and each is given mode 0700. Levels above them are the
// user's own set-up (a ~/.cache that is a link to another disk, say) and are taken as they
// stand. Throws Error (kCannotCreate + the level + why) when a level cannot be made or breaks
// a rule; nothing has been written below it then.
void MakePrivateFolder(const std::string& folder, int own_levels);

// Why files in folder may not be trusted, in English, when its last own_levels levels break
// those rules or it does not exist (nothing is made or changed); nullopt when they may.
[[nodiscard]] std::optional<std::string> PrivateFolderRefused(const std::string& folder,
                                                              int own_levels);

// The whole content of a private file: a regular file of this user, opened without following
// a link at its name. nullopt when nothing is there, when it is anything else (a symbolic
// link, a device, another user's file), or when it cannot be read.
[[nodiscard]] std::optional<std::string> ReadPrivateFile(const std::string& path);

}  // namespace morvelin
