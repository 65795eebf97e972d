/*
 * Checks the command line parser on argument lists alone: these tests start no run, and paths such
 * as /in or /db/a.txt are only text. A list goes to ParseCommandLine, which either throws
 * UsageError with a one-line message or returns a ParsedCommand. Its kind says which part to read:
 * the identify settings, the export settings or the help text. The tests cover rejected lines
 * first, then values and defaults as stored, then help, version and empty values.
 */
#include "cli/Commands.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace morvelin {
namespace {

using Args = std::vector<std::string>;

// Runs a table of bad lines through the parser, where a row passes only if UsageError is thrown
// and its message contains the row's piece. To cover a new rule, add a row that breaks that rule
// alone, or another check may answer first.
TEST(ParseCommandLine, RejectsWhatCannotBeRunWithOneLine) {
  struct Case {
    const char* name;
    Args args;
    // Matched as a substring, so a row may give just the stable start: the values 0, -2 and 4x are
    // all checked against "--jobs needs".
    const char* says;  // a piece of the message
  };
  const Case kCases[] = {
      {"no command", {}, "missing command"},
      {"unknown command", {"sort"}, "unknown command 'sort'"},
      {"unknown option",
       {"identify", "--in", "a", "--db", "d", "--to", "t", "--fast"},
       "unknown option '--fast'"},
      {"bare word",
       {"export", "--root", "r", "--out", "o", "extra"},
       "unexpected argument 'extra'"},
      {"missing value at the end",
       {"identify", "--in", "a", "--to", "t", "--db"},
       "--db needs a value"},
      {"missing --in", {"identify", "--db", "d", "--to", "t"}, "--in DIR is required"},
      {"missing --db", {"identify", "--in", "a", "--to", "t"}, "--db FILE is required"},
      {"missing --to", {"identify", "--in", "a", "--db", "d"}, "--to DIR is required"},
      {"mode out of range",
       {"identify", "--in", "a", "--db", "d", "--to", "t", "--mode", "4"},
       "--mode must be 0, 1, 2 or 3"},
      {"mode not a number",
       {"identify", "--in", "a", "--db", "d", "--to", "t", "--mode", "x"},
       "--mode must be"},
      {"choose",
       {"identify", "--in", "a", "--db", "d", "--to", "t", "--choose", "best"},
       "--choose must be ask or first"},
      {"report format",
       {"identify", "--in", "a", "--db", "d", "--to", "t", "--report", "r", "--report-format",
        "xml"},
       "--report-format must be csv or jsonl"},
      {"format without report",
       {"identify", "--in", "a", "--db", "d", "--to", "t", "--report-format", "csv"},
       "--report-format needs --report"},
      {"jobs zero", {"export", "--root", "r", "--out", "o", "--jobs", "0"}, "--jobs needs"},
      {"jobs negative", {"export", "--root", "r", "--out", "o", "--jobs", "-2"}, "--jobs needs"},
      {"jobs with junk", {"export", "--root", "r", "--out", "o", "--jobs", "4x"}, "--jobs needs"},
      {"switch given a value",
       {"identify", "--in", "a", "--db", "d", "--to", "t", "--subdirs=1"},
       "--subdirs takes no value"},
      {"missing --root", {"export", "--out", "o"}, "--root DIR is required"},
      {"missing --out", {"export", "--root", "r"}, "--out FILE is required"},
      {"only-new without old",
       {"export", "--root", "r", "--out", "o", "--only-new"},
       "--only-new needs at least one --old"},
      {"old without only-new",
       {"export", "--root", "r", "--out", "o", "--old", "x"},
       "--old FILE is read only with --only-new"},
      {"identify option to export",
       {"export", "--root", "r", "--out", "o", "--dry-run"},
       "unknown option '--dry-run'"},
      {"unknown export format",
       {"export", "--root", "r", "--out", "o", "--format", "xml"},
       "--format must be native, utf8, logiqx, clrmamepro or sfv, not 'xml'"},
      {"unknown encoding",
       {"audit", "--root", "r", "--db", "d", "--encoding", "latin1"},
       "--encoding must be cp1251, utf-8, cp866 or koi8-r, not 'latin1'"},
      {"convert without its input",
       {"convert", "--out", "o", "--format", "utf8"},
       "the database to convert comes first"},
      {"convert without a format", {"convert", "in", "--out", "o"}, "--format F is required"},
      {"convert without an output", {"convert", "in", "--format", "sfv"}, "--out FILE is required"},
  };
  for (const Case& c : kCases) {
    // All rows share the same assertions, so without this trace a failure would not tell which row
    // it came from.
    SCOPED_TRACE(c.name);
    // The message has to be inspected as well as the type, hence a try block instead of
    // EXPECT_THROW. An exception of another type is not caught here: it fails the test and the
    // remaining rows do not run.
    try {
      (void)ParseCommandLine(c.args);
      // Reached only when the parser returned normally. The failure is non-fatal, so the loop goes
      // on to the next row.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
      EXPECT_EQ(text.find('\n'), std::string::npos) << "one line: " << text;
    }
  }
}

// Gives the optional settings values that differ from those in IdentifyDefaults, so an option that
// was parsed but not stored shows up here. Both spellings are mixed on purpose: "--db FILE" as two
// arguments and "--db=FILE" as one.
TEST(ParseCommandLine, IdentifyTakesEverySettingAsGiven) {
  const ParsedCommand p = ParseCommandLine({"identify",
                                            "--in",
                                            "/in/Входящие ",
                                            "--subdirs",
                                            "--db",
                                            "/db/a.txt",
                                            "--db=/db/b.txt",
                                            "--db",
                                            "/db/a.txt",
                                            "--to",
                                            "/lib/",
                                            "--mode",
                                            "2",
                                            "--choose",
                                            "first",
                                            "--dry-run",
                                            "--report",
                                            "/r.jsonl",
                                            "--report-format=jsonl",
                                            "--jobs",
                                            "3",
                                            "--quiet"});
  // Fatal on a mismatch, because the identify part checked below means something only for this
  // kind.
  ASSERT_EQ(p.kind, ParsedCommand::Kind::kIdentify);
  const IdentifyCommand& c = p.identify;
  EXPECT_EQ(c.settings.input_folder, "/in/Входящие ");  // not trimmed
  EXPECT_TRUE(c.settings.include_subfolders);
  // Repeating --db appends: order is kept and the second /db/a.txt is not dropped as a duplicate.
  EXPECT_EQ(c.settings.database_files, (Args{"/db/a.txt", "/db/b.txt", "/db/a.txt"}));
  EXPECT_EQ(c.settings.destination_root, "/lib/");
  EXPECT_EQ(c.settings.placement_mode, 2);
  EXPECT_EQ(c.choose, ChooseMode::kFirst);
  EXPECT_TRUE(c.dry_run);
  EXPECT_EQ(c.report_path, "/r.jsonl");
  EXPECT_EQ(c.report_format, ReportFormat::kJsonl);
  EXPECT_EQ(c.common.jobs, 3u);
  EXPECT_TRUE(c.common.quiet);
}

// Only the three required options are given, so whatever else is read here is what an absent
// option leaves behind.
TEST(ParseCommandLine, IdentifyDefaults) {
  const ParsedCommand p = ParseCommandLine({"identify", "--in", "i", "--db", "d", "--to", "t"});
  const IdentifyCommand& c = p.identify;
  EXPECT_FALSE(c.settings.include_subfolders);
  EXPECT_EQ(c.settings.placement_mode, 0);
  EXPECT_EQ(c.choose, ChooseMode::kAuto);
  EXPECT_FALSE(c.dry_run);
  EXPECT_TRUE(c.report_path.empty());
  EXPECT_EQ(c.report_format, ReportFormat::kCsv);
  EXPECT_EQ(c.common.jobs, 0u);  // one per core, decided when the run starts
  EXPECT_FALSE(c.common.quiet);
}

TEST(ParseCommandLine, ExportTakesRootsMasksAndOlderDatabases) {
  // Without --masks the mask text is "*.*", not an empty string.
  const ParsedCommand all = ParseCommandLine({"export", "--root", "/lib", "--out", "/o.txt"});
  ASSERT_EQ(all.kind, ParsedCommand::Kind::kExport);
  EXPECT_EQ(all.export_command.settings.mask_text, "*.*");
  EXPECT_FALSE(all.export_command.only_new);

  // --root and --old accumulate in the order given, while --masks is a single text holding several
  // masks. --only-new and --old appear together because either one alone is rejected.
  const ParsedCommand p =
      ParseCommandLine({"export", "--root", "/a", "--root", "/b", "--masks", " *.pdf; *.djvu;",
                        "--out", "/o.txt", "--only-new", "--old", "/x.txt", "--old", "/y.txt"});
  const ExportCommand& c = p.export_command;
  EXPECT_EQ(c.settings.library_roots, (Args{"/a", "/b"}));
  EXPECT_EQ(c.settings.mask_text, " *.pdf; *.djvu;");  // the run trims and splits it
  EXPECT_EQ(c.settings.output_path, "/o.txt");
  EXPECT_TRUE(c.only_new);
  EXPECT_EQ(c.settings.old_databases, (Args{"/x.txt", "/y.txt"}));
}

TEST(ParseCommandLine, HelpForTheProgramAndEachCommand) {
  EXPECT_EQ(ParseCommandLine({"--help"}).help_text, GeneralHelp());
  // --help wins over whatever else is wrong on the line.
  EXPECT_EQ(ParseCommandLine({"identify", "--help"}).help_text, IdentifyHelp());
  // This line lacks --root and has --help last, so the check for required options must not throw
  // before the whole line has been looked at.
  EXPECT_EQ(ParseCommandLine({"export", "--out", "o", "--help"}).help_text, ExportHelp());
  for (std::string_view help : {IdentifyHelp(), ExportHelp()}) {
    EXPECT_NE(help.find("--jobs"), std::string_view::npos);
    EXPECT_NE(help.find("--quiet"), std::string_view::npos);
  }
}

TEST(ParseCommandLine, VersionIsTheProgramNameAndADottedVersionAlone) {
  const ParsedCommand p = ParseCommandLine({"--version"});
  // Version output shares the help kind and travels in help_text, so code handling kHelp has to
  // expect either text.
  EXPECT_EQ(p.kind, ParsedCommand::Kind::kHelp);
  // regex_match must cover the whole text, final newline included: "morvelin-cli 1.2.3\n" passes,
  // while "morvelin-cli 1.2\n" or a second line fails.
  EXPECT_TRUE(std::regex_match(p.help_text, std::regex("morvelin-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << p.help_text;
  // Unlike --help, --version does not override the rest of the line: a further word makes it a
  // usage error.
  EXPECT_THROW((void)ParseCommandLine({"--version", "export"}), UsageError);
  EXPECT_NE(GeneralHelp().find("--version"), std::string_view::npos);
}

// Covers both ways to pass nothing: an empty argument after --in, and "--to=" with no text after
// the sign. Required options must therefore be judged by whether they were given; testing the
// stored text for emptiness would reject this line.
TEST(ParseCommandLine, AnEmptyValueIsAValue) {
  // An empty folder text is a setting of the run (the top folder), not a missing value.
  const ParsedCommand p = ParseCommandLine({"identify", "--in", "", "--db", "d", "--to="});
  EXPECT_EQ(p.identify.settings.input_folder, "");
  EXPECT_EQ(p.identify.settings.destination_root, "");
}

}  // namespace
}  // namespace morvelin
