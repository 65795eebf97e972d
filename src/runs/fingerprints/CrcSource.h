#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/CRC32.h"

namespace morvelin {

struct FoundFiles;

// Supplies file i's CRC-32 of a listing, in list order. The runs' default computes FileCrc32
// on the run's own thread when asked; the terminal front end computes ahead on worker
// threads. Errors that FileCrc32 would raise are raised from Get, at the same file.
class CrcSource {
 public:
  virtual ~CrcSource() = default;
  // Called once per listing, before the first Get: needed[i] tells whether file i will be
  // asked for. The files object stays unchanged until the next Start or the end of the run.
  virtual void Start(const FoundFiles& files, const std::vector<bool>& needed) = 0;
  virtual FileCrc Get(std::size_t index) = 0;
  // The fingerprint of a file whose turn has not come yet, when one is at hand without waiting
  // and without reading: nullopt otherwise (the default has none). It is what was read then;
  // Get at the file's turn may give otherwise, as the file is looked at again.
  virtual std::optional<FileCrc> ReadyAhead(std::size_t /*index*/) { return std::nullopt; }
  // While a listing is still being made, before its Start: file index of files (as listed so
  // far, every index below it told or passed over) is one the run will ask for. A source may
  // begin bringing it in from the device now, so that the device works while the listing
  // goes on. Returns false when the source wants no more of this for the rest of the listing
  // (the default: it never wanted any), and the run need not tell it. What Get gives is the
  // same whatever was foreseen.
  virtual bool Foresee(const FoundFiles& /*files*/, std::size_t /*index*/) { return false; }
  // Whether the last Get, of file index, ended by looking at the file's name and finding the
  // very file its fingerprint was read from, unchanged (the identity it gave): a caller that
  // acts on the file at once may take that look for its own. False by default, and for a file
  // read at its turn, whose reading may take long after the name was looked up.
  virtual bool LookedAtTurn(std::size_t /*index*/) const { return false; }
};

}  // namespace morvelin
