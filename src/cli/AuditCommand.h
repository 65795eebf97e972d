#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandFrame.h"
#include "runs/audit/Audit.h"

namespace morvelin {

struct AuditCommand {
  AuditSettings settings;
  std::string report_path;  // empty: no report
  ReportFormat report_format = ReportFormat::kCsv;
  // How far a fingerprint cache may stand in for reading: no_cache never consults one;
  // without trust_cache every file whose length is recorded is read all the same, since
  // damage to a file's content changes neither its times nor its length.
  bool no_cache = false;
  bool trust_cache = false;
  CommonOptions common;
};

// args[0] is "audit". nullopt when --help is asked for. Throws UsageError for anything that
// cannot be run.
[[nodiscard]] std::optional<AuditCommand> ParseAudit(const std::vector<std::string>& args);
std::string_view AuditHelp();

// The audit through a terminal host: each file that is not ok and each missing record
// printed on out as found, the report written as the run goes, the closing line of counts
// and time on err. kExitFinished when everything is ok, kExitDifferences when something is
// not (a folder left out included), kExitError when an error ended the run (or the report
// could not be written).
int RunAudit(const AuditCommand& command, Console& console);

}  // namespace morvelin
