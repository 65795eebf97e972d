#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runs/audit/Audit.h"
#include "runs/export/Export.h"
#include "runs/identify/IdentifyFiles.h"

namespace morvelin {

// A command line that cannot be run: unknown option, missing value, bad value. what() is
// the one line shown before exiting with 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& text) : std::runtime_error(text) {}
};

enum class ReportFormat { kCsv, kJsonl };

// How the chooser answers: kAsk on the terminal, kFirst always the found record; kAuto asks
// only when standard input is a terminal.
enum class ChooseMode { kAuto, kAsk, kFirst };

// Options both commands take.
struct CommonOptions {
  unsigned jobs = 0;  // 0: not given, so each command takes its own default
  bool quiet = false;
};

struct IdentifyCommand {
  IdentifySettings settings;  // offer_several_names is decided by the chooser mode
  ChooseMode choose = ChooseMode::kAuto;
  bool dry_run = false;
  std::string report_path;  // empty: no report
  ReportFormat report_format = ReportFormat::kCsv;
  CommonOptions common;
};

struct ExportCommand {
  ExportSettings settings;
  bool only_new = false;
  bool no_cache = false;  // read every file; neither use nor update the fingerprint cache
  CommonOptions common;
};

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

// Puts back the files of one run: the journal named, or with last the newest one.
struct UndoCommand {
  std::string journal_path;
  bool last = false;
  bool dry_run = false;
  CommonOptions common;
};

struct ParsedCommand {
  enum class Kind { kHelp, kIdentify, kExport, kAudit, kUndo, kJournal } kind = Kind::kHelp;
  std::string help_text;  // for kHelp
  IdentifyCommand identify;
  ExportCommand export_command;
  AuditCommand audit;
  UndoCommand undo;
};

// Parses the arguments after the program name. "--name value" and "--name=value" are both
// accepted. Throws UsageError for anything that cannot be run.
[[nodiscard]] ParsedCommand ParseCommandLine(const std::vector<std::string>& args);

std::string_view GeneralHelp();
std::string_view IdentifyHelp();
std::string_view ExportHelp();
std::string_view AuditHelp();

// "morvelin-cli <version>\n": what --version prints (kHelp's text).
std::string VersionText();
std::string_view UndoHelp();
std::string_view JournalHelp();

}  // namespace morvelin
