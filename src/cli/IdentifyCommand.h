#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandFrame.h"
#include "runs/identify/IdentifyFiles.h"

namespace morvelin {

// How the chooser answers: kAsk on the terminal, kFirst always the found record; kAuto asks
// only when standard input is a terminal.
enum class ChooseMode { kAuto, kAsk, kFirst };

struct IdentifyCommand {
  IdentifySettings settings;  // offer_several_names is decided by the chooser mode
  ChooseMode choose = ChooseMode::kAuto;
  bool dry_run = false;
  std::string report_path;  // empty: no report
  ReportFormat report_format = ReportFormat::kCsv;
  CommonOptions common;
};

// args[0] is "identify". nullopt when --help is asked for. Throws UsageError for anything
// that cannot be run.
[[nodiscard]] std::optional<IdentifyCommand> ParseIdentify(const std::vector<std::string>& args);
std::string_view IdentifyHelp();

// The identification run through a terminal host. Progress and message-box texts go to err
// as they happen, the dry run's "would move" lines to out; an error that ended the run is
// printed on err after the run's clean-up, then the closing line of counts and time.
// kExitFinished when the run finished with nothing left out, kExitLeftOut when it finished
// but left some file or folder out, kExitError when an error ended it.
int RunIdentify(const IdentifyCommand& command, Console& console);

}  // namespace morvelin
