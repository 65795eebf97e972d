#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace morvelin::leftovers {

// For the platform's own files that are written under a temporary name and renamed into
// place (the export's output file, ReplaceFile): the temporary files that killed writers
// left in a folder.
//
// A writer locks its temporary file (share_lock, the writer's lock) as soon as it has made
// it, and a killed process's locks are gone with it. So a file named as only that writer
// names its files (ours(name)), that is a regular file of this user with no second name, and
// that can be locked, is a leftover, and is removed; anything else is left alone: a live
// writer's, another user's, one linked elsewhere. Returns how many were removed.
std::size_t RemoveIn(int folder, const std::function<bool(std::string_view name)>& ours);

// Whether name is prefix followed by exactly length letters or digits.
bool NamedWithTail(std::string_view name, std::string_view prefix, std::size_t length);

}  // namespace morvelin::leftovers
