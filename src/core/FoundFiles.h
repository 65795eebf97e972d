#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/FileStamp.h"

namespace morvelin {

// The files a run works on, in the order found: each file's path (native bytes), its length
// and, where the scanner found it, the stamp of the stat that gave the length.
//
// A run holds the listing of a whole library from its start to its end, so the listing is
// kept compact: the text of each folder once, the files' own names one after the other in
// one buffer, and a record of fixed size per file. A path is put together when it is asked
// for; Folder and Name give its two parts without a copy.
//
// Paths, Sizes and Stamps read the list in the shape of three lists in step: Paths[i] is the
// path of file i, Sizes[i] its length as SizeText, Stamps[i] its stamp. Stamps is empty
// unless every file was added with its stamp (a list filled by other means may have none;
// then nobody can tell whether a file changed since an earlier run).
struct FoundFiles {
 public:
  FoundFiles() = default;
  FoundFiles(const FoundFiles& other) : d_(other.d_) {}
  FoundFiles& operator=(const FoundFiles& other) {
    d_ = other.d_;
    return *this;
  }
  FoundFiles(FoundFiles&& other) noexcept : d_(std::move(other.d_)) { other.d_ = {}; }
  FoundFiles& operator=(FoundFiles&& other) noexcept {
    d_ = std::move(other.d_);
    other.d_ = {};
    return *this;
  }

  // Appends a file found in the folder whose text (ending with "/") is folder_text.
  void Add(std::string_view folder_text, std::string_view name, const FileStamp& stamp);
  // Appends a file by its whole path, without a stamp: from then on Stamps is empty.
  void Add(std::string_view path, std::uint64_t length);
  void Clear() { d_ = {}; }

  std::size_t Count() const { return d_.files.size(); }
  // The path of file i: Folder(i) followed by Name(i).
  std::string Path(std::size_t i) const;
  // The same into path, whose room is used again: no allocation once it is large enough.
  void PathInto(std::size_t i, std::string& path) const;
  // The path up to and with its last "/" (empty when it has none), and the rest.
  std::string_view Folder(std::size_t i) const { return d_.folders[d_.files[i].folder]; }
  std::string_view Name(std::size_t i) const {
    const File& f = d_.files[i];
    return std::string_view(d_.names).substr(f.name_at, f.name_size);
  }
  std::uint64_t Length(std::size_t i) const { return d_.stamps[i].size; }
  // Whether every file came with its stamp.
  bool Stamped() const { return d_.stamped; }
  // Requires: Stamped().
  const FileStamp& Stamp(std::size_t i) const { return d_.stamps[i]; }
  std::vector<std::string> PathList() const;
  std::vector<std::string> SizeList() const;

  // A read-only view of one column: view[i], at(i), size(), back(), and iteration.
  template <typename Value, Value (*Get)(const FoundFiles&, std::size_t),
            std::size_t (*Size)(const FoundFiles&)>
  class Column {
   public:
    explicit Column(const FoundFiles& files) : files_(&files) {}
    Value operator[](std::size_t i) const { return Get(*files_, i); }
    Value at(std::size_t i) const {
      if (i >= size()) throw std::out_of_range("FoundFiles: no file " + std::to_string(i));
      return Get(*files_, i);
    }
    Value back() const { return Get(*files_, size() - 1); }
    std::size_t size() const { return Size(*files_); }
    bool empty() const { return size() == 0; }

    class iterator {
     public:
      using iterator_category = std::input_iterator_tag;
      using value_type = std::remove_cvref_t<Value>;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = Value;
      iterator(const FoundFiles* files, std::size_t i) : files_(files), i_(i) {}
      Value operator*() const { return Get(*files_, i_); }
      iterator& operator++() {
        ++i_;
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++i_;
        return before;
      }
      bool operator==(const iterator& other) const { return i_ == other.i_; }

     private:
      const FoundFiles* files_;
      std::size_t i_;
    };
    iterator begin() const { return {files_, 0}; }
    iterator end() const { return {files_, size()}; }

   private:
    friend struct FoundFiles;
    const FoundFiles* files_;
  };

 private:
  static std::string PathAt(const FoundFiles& f, std::size_t i) { return f.Path(i); }
  static std::string SizeAt(const FoundFiles& f, std::size_t i);
  static const FileStamp& StampAt(const FoundFiles& f, std::size_t i) { return f.Stamp(i); }
  static std::size_t CountOf(const FoundFiles& f) { return f.Count(); }
  static std::size_t StampCount(const FoundFiles& f) { return f.Stamped() ? f.Count() : 0; }

  struct File {
    std::uint64_t name_at;  // where the name begins in names
    std::uint32_t folder;   // the index of the folder's text in folders
    std::uint32_t name_size;
  };
  struct Data {
    std::vector<std::string> folders;  // each folder's text once per stretch of its files
    std::string names;                 // the files' names, one after the other
    std::vector<File> files;
    std::vector<FileStamp> stamps;  // the size alone where a file came without its stamp
    bool stamped = true;
  };
  void Append(std::string_view folder_text, std::string_view name, const FileStamp& stamp);

  Data d_;

 public:
  // Declared after the data so that each view is made once the list it reads exists.
  const Column<std::string, PathAt, CountOf> Paths{*this};
  const Column<std::string, SizeAt, CountOf> Sizes{*this};
  const Column<const FileStamp&, StampAt, StampCount> Stamps{*this};
};

}  // namespace morvelin
