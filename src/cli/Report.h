#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/CommandFrame.h"
#include "core/JsonText.h"
#include "core/Placement.h"
#include "platform/OutputFile.h"

namespace morvelin {

// One CSV field, quoted when it holds ",", "\"", CR or LF, with "\"" doubled inside.
// Other bytes are kept as they are (paths are native bytes).
std::string CsvField(std::string_view text);

// The report file of an identification run: one line per identified file (source, target,
// outcome, reason), written and flushed as the run goes, so that a crash keeps every line
// written so far.
class ReportWriter {
 public:
  // Creates (replaces) the file and writes the CSV header. Throws Error naming the file.
  // with_members adds the columns archive and member (a run that looks into archives): the
  // archive's path and the member's name as stored, both empty on a plain file's line.
  ReportWriter(const std::string& path, ReportFormat format, bool with_members = false);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // reason: why a file stays although nothing stands at its target, "" for every other
  // outcome. Throws Error when the line cannot be written.
  void Line(std::string_view source, std::string_view target, std::string_view outcome,
            std::string_view reason = {}, std::string_view archive = {},
            std::string_view member = {});
  // Throws Error when the file cannot be closed cleanly.
  void Close();

 private:
  ReportFormat format_;
  bool with_members_;
  OutputFile file_;
};

}  // namespace morvelin
