#pragma once

#include <string>
#include <string_view>

namespace morvelin {

// Replaces a small file's content so that a crash leaves the old content or the new one,
// never half of it: the bytes go to a new file beside it (created afresh, never through a
// link), are synced, and that file is renamed over the old one, which keeps its permissions.
// Nothing is written through a symbolic link at path: the new file takes the link's place and
// the file it led to stays as it was. Where no file may be created in the folder but the file
// itself may be written (a shared folder), the file is written in place instead, unless its
// name is a link. The new file is locked while it is written (share_lock), and what killed
// replacements of the same file left beside it (path.morvelin-XXXXXXXX, unlocked, this
// user's) is removed first.
// Throws Error (kCannotCreate + path + reason) when the file is a folder, may not be written,
// or nothing can be created for it; (kCannotWrite + path + reason) when writing, closing or
// the rename fails, and then the old content stays.
//
// kUnsynced leaves out the sync, for a file whose reader can tell a torn one by itself (a
// checksum) and loses only time when it must throw it away: the rename still gives the old
// content or the new one to every reader while the system runs, but a crash before the new
// bytes reach the disk may leave an empty or partly written file.
enum class ReplaceSync { kSynced, kUnsynced };
void ReplaceFile(const std::string& path, std::string_view bytes,
                 ReplaceSync sync = ReplaceSync::kSynced);

}  // namespace morvelin
