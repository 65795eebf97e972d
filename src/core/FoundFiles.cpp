/*
 * Both forms of Add end in Append, which extends the names, records and stamps in step, so an
 * index means the same file in each. Reading goes the other way: Path and PathInto join the two
 * views that Folder and Name cut from that storage, and PathList and SizeList copy a whole column
 * out.
 */
#include "core/FoundFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/RecordLine.h"

namespace morvelin {

void FoundFiles::Append(std::string_view folder_text, std::string_view name,
                        const FileStamp& stamp) {
  // A listing gives a folder's files together, so only a change of folder adds a text.
  if (d_.folders.empty() || d_.folders.back() != folder_text) d_.folders.emplace_back(folder_text);
  // The record must be made before the name is appended, because the buffer's size is then where
  // the name will begin: "a.bin" followed by "bc.bin" gives offsets 0 and 5.
  d_.files.push_back({d_.names.size(), static_cast<std::uint32_t>(d_.folders.size() - 1),
                      static_cast<std::uint32_t>(name.size())});
  d_.names.append(name);
  d_.stamps.push_back(stamp);
}

void FoundFiles::Add(std::string_view folder_text, std::string_view name, const FileStamp& stamp) {
  Append(folder_text, name, stamp);
}

void FoundFiles::Add(std::string_view path, std::uint64_t length) {
  const std::size_t slash = path.rfind('/');
  // The slash stays with the folder: "a/b.bin" splits at 2 into "a/" and "b.bin", while a path
  // without a slash gets an empty folder text.
  const std::size_t split = slash == std::string_view::npos ? 0 : slash + 1;
  FileStamp stamp;
  stamp.size = length;
  Append(path.substr(0, split), path.substr(split), stamp);
  d_.stamped = false;
}

std::string FoundFiles::Path(std::size_t i) const {
  const std::string_view folder = Folder(i), name = Name(i);
  std::string path;
  path.reserve(folder.size() + name.size());
  path.append(folder).append(name);
  return path;
}

void FoundFiles::PathInto(std::size_t i, std::string& path) const {
  path.assign(Folder(i)).append(Name(i));
}

std::string FoundFiles::SizeAt(const FoundFiles& f, std::size_t i) { return SizeText(f.Length(i)); }

std::vector<std::string> FoundFiles::PathList() const {
  std::vector<std::string> paths;
  paths.reserve(Count());
  for (std::size_t i = 0; i < Count(); ++i) paths.push_back(Path(i));
  return paths;
}

std::vector<std::string> FoundFiles::SizeList() const {
  std::vector<std::string> sizes;
  sizes.reserve(Count());
  for (std::size_t i = 0; i < Count(); ++i) sizes.push_back(SizeAt(*this, i));
  return sizes;
}

}  // namespace morvelin
