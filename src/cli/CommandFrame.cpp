/*
 * Turns the words of a command line into checked option values and gives a running command its
 * display on err. A parser loops on NextOption and then calls Value, NoValue or Help for the
 * option just returned, because the text after '=' is kept in the reader only until the next
 * option is read. Bad input leaves as a UsageError whose text begins with the command's name.
 * CommandFrame then ties progress display, terminal host and start time together for the length of
 * one run.
 */
#include "cli/CommandFrame.h"

#include <charconv>
#include <cstdio>

namespace morvelin {

namespace {

// Quiet wins over everything else. Otherwise err alone decides, since the progress is written
// there: redirecting out changes nothing.
Progress::Mode ProgressMode(const CommonOptions& common, const Console& console) {
  if (common.quiet) return Progress::Mode::kNone;
  return console.err_is_terminal ? Progress::Mode::kLine : Progress::Mode::kPlain;
}

unsigned ParseJobs(std::string_view command, const std::string& text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "4x" parses as 4 but stops before the x. Empty text, a
  // sign or a number too large for unsigned gives an error code. 0 is refused because
  // CommonOptions uses it for "not given".
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 1024) {
    throw UsageError(std::string(command) + ": --jobs needs a whole number from 1 to 1024, not '" +
                     text + "'");
  }
  return value;
}

}  // namespace

std::optional<std::string> ArgReader::NextOption() {
  if (pos_ >= args_.size()) return std::nullopt;
  const std::string& arg = args_[pos_++];
  // Drops a value the previous option left behind, so that it cannot pass for this one's.
  inline_value_.reset();
  // The length test refuses a bare "--", which names no option.
  if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
    throw UsageError(std::string(command_) + ": unexpected argument '" + arg + "'");
  }
  // Only the first '=' splits: "--out=a=b" gives the option "--out" and the value "a=b".
  const auto eq = arg.find('=');
  if (eq == std::string::npos) return arg;
  inline_value_ = arg.substr(eq + 1);
  return arg.substr(0, eq);
}

std::string ArgReader::Value(const std::string& option) {
  // An inline value counts even when empty: "--out=" yields an empty string and does not take the
  // next argument.
  if (inline_value_) {
    std::string value = std::move(*inline_value_);
    inline_value_.reset();
    return value;
  }
  if (pos_ >= args_.size())
    throw UsageError(std::string(command_) + ": " + option + " needs a value");
  return args_[pos_++];
}

void ArgReader::NoValue(const std::string& option) {
  if (inline_value_) throw UsageError(std::string(command_) + ": " + option + " takes no value");
}

bool ArgReader::Help(const std::string& option) {
  if (option != "--help") return false;
  NoValue(option);
  return true;
}

bool CommonOption(const std::string& option, ArgReader& reader, std::string_view command,
                  CommonOptions& common) {
  if (option == "--jobs") {
    common.jobs = ParseJobs(command, reader.Value(option));
    return true;
  }
  if (option == "--quiet") {
    reader.NoValue(option);
    common.quiet = true;
    return true;
  }
  // Nothing has been consumed here, so the caller can still try the option against its own names.
  return false;
}

ReportFormat ParseReportFormat(std::string_view command, const std::string& value) {
  if (value == "csv") return ReportFormat::kCsv;
  if (value == "jsonl") return ReportFormat::kJsonl;
  throw UsageError(std::string(command) + ": --report-format must be csv or jsonl, not '" + value +
                   "'");
}

TextEncoding ParseEncoding(std::string_view command, const std::string& value) {
  // The names are matched in EncodingByName; the list in the message is separate text and has to
  // be kept in step with it.
  if (const std::optional<TextEncoding> encoding = EncodingByName(value)) return *encoding;
  throw UsageError(std::string(command) +
                   ": --encoding must be cp1251, utf-8, cp866 or koi8-r, not '" + value + "'");
}

OutputFormat ParseOutputFormat(std::string_view command, const std::string& value) {
  if (const std::optional<OutputFormat> format = OutputFormatByName(value)) return *format;
  throw UsageError(std::string(command) +
                   ": --format must be native, utf8, logiqx, clrmamepro or sfv, not '" + value +
                   "'");
}

void UnknownOption(std::string_view command, const std::string& option) {
  throw UsageError(std::string(command) + ": unknown option '" + option + "' (see 'morvelin-cli " +
                   std::string(command) + " --help')");
}

void MissingOption(std::string_view command, std::string_view what) {
  throw UsageError(std::string(command) + ": " + std::string(what) + " (see 'morvelin-cli " +
                   std::string(command) + " --help')");
}

void PrintError(Console& console, std::string_view text) {
  console.err << "morvelin-cli: " << TerminalSafe(text) << '\n' << std::flush;
}

std::string CountText(std::string_view what, std::size_t n) {
  return std::string(what) + " " + std::to_string(n);
}

// progress_ is declared before host_, so it is already built when host_ receives it.
CommandFrame::CommandFrame(const CommonOptions& common, Console& console,
                           std::chrono::steady_clock::time_point started, bool ask)
    : console_(console),
      started_(started),
      progress_(console.err, ProgressMode(common, console), console.clock),
      host_(console.in, console.err, progress_, ask, console.in_is_terminal) {
  host_.SetStatusTap(console.status_tap);
}

void CommandFrame::PrintSummary(const std::string& counts) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
  console_.err << counts << " in " << seconds << '\n' << std::flush;
}

}  // namespace morvelin
