#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/DatabaseFormat.h"
#include "core/DatabaseWriter.h"
#include "core/TextEncodings.h"

namespace morvelin {

struct ConvertSettings {
  std::string input;   // a database in any format LoadIdentIndex reads
  std::string output;  // replaced once the whole database is written
  OutputFormat format = OutputFormat::kNative;
  std::optional<TextEncoding> encoding = std::nullopt;  // the input's, when forced
};

// Told of each record the target format cannot hold as it stands.
class ConvertObserver {
 public:
  virtual ~ConvertObserver() = default;
  // name is the record's name as native text; why in English.
  virtual void Refused(std::size_t /*record*/, std::string_view /*name*/,
                       std::string_view /*why*/) {}
};

struct ConvertResult {
  DatabaseFormat input_format = DatabaseFormat::kNative;
  std::size_t records = 0;  // read from the input
  std::size_t written = 0;  // in the output (a DAT keeps one of records that repeat each other)
  std::size_t refused = 0;  // left out, each told
};

// Reads the input, writes every record it can hold exactly into the output in the format, in
// the input's order (a DAT's games where their first record came), and refuses the rest,
// never writing a name altered: a name the target's text cannot hold (Windows-1251 for
// native), or that a DAT or SFV cannot hold (DatabaseWriter::Refusal). A DAT input keeps its
// header; another takes ExportHeader's defaults. The output goes through OutputFile: it is
// replaced only when the whole database is written. Throws Error when the input cannot be
// read or is a malformed DAT, when the output is the input, or when the output cannot be
// written; the old output then stays as it was.
ConvertResult ConvertDatabase(const ConvertSettings& settings, ConvertObserver* observer = nullptr);

}  // namespace morvelin
