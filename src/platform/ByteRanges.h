#pragma once

// Ranges of bytes read by their offset, from a file or from bytes in memory: what the
// archives' own readers take, so that a fuzz target or a test hands them bytes where a run
// hands them a file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace morvelin {

class InputFile;

// Reads length bytes at offset into out; false when that cannot be done (a read error, or the
// range passes the end).
using RangeReader = std::function<bool(std::uint64_t offset, std::size_t length, std::string& out)>;

// Whole ranges of file, within the length it had when asked: a short read is read on from
// where it stopped. The file must outlive the reader.
RangeReader RangesOf(const InputFile& file);

// Ranges of bytes, which must outlive the reader.
RangeReader RangesOf(std::string_view bytes);

}  // namespace morvelin
