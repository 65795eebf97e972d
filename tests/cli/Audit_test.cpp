// morvelin-cli audit: its command line, what it prints, its report and its exit statuses,
// through the library with string streams and once through the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cli/CliFixture.h"
#include "cli/Commands.h"
#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/ReferenceCrc.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::CliRun;
using test::DbLine;
using test::Lines;
using test::ReadFileBytes;
using test::RunCliHere;
using test::TempDir;

// Text without lines gives an empty string, so back() is not called on an empty vector and a
// failed expectation is reported as an ordinary mismatch.
std::string LastLine(const std::string& text) {
  const auto lines = Lines(text);
  return lines.empty() ? "" : lines.back();
}

// Works on its own copy, so the caller's order is kept. Sorting both sides makes a comparison
// ignore order, yet a line that is doubled or lacking still shows, because duplicates stay.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A database line starts with the CRC-32 as 11 decimal digits padded with zeros, so the folder
// name given here does not matter. For "123456789" the result is 03421780262.
std::string CrcOf(std::string_view content) { return DbLine(content, "").substr(0, 11); }

// lib/A/a.txt and lib/A/copy.txt are ok; lib/B/b.txt is moved (recorded under "A,\"x\"" and
// "Б"); lib/N/n.bin is new, unread; lib/N/"odd\xFF.bin" (a name that is not UTF-8) is new,
// read for its recorded length; "Gone" is missing.
struct AuditTree {
  // Must stay declared before lib, whose initialiser uses it: members are initialised in the order
  // of their declaration.
  TempDir dir;
  std::string lib = dir / "lib";
  std::string db;
  // The recorded lengths are 9, 3 and 5. The 15 bytes of n.bin match none of them, so that file
  // needs no reading; "odd" has 3 bytes like "abc", so only its CRC can tell that it is new. The
  // one record for "123456789" covers both a.txt and copy.txt. "\xC1" is Б in Windows-1251, and no
  // file is written with the content "gone!".
  AuditTree() {
    dir.Write("lib/A/a.txt", "123456789");
    dir.Write("lib/A/copy.txt", "123456789");
    dir.Write("lib/B/b.txt", "abc");
    dir.Write("lib/N/n.bin", "new and unknown");
    dir.Write("lib/N/odd\xFF.bin", "odd");
    db = dir.Write("db.txt", "//\r\n" + DbLine("123456789", "A") + DbLine("abc", "A,\"x\"") +
                                 DbLine("abc", "\xC1") + DbLine("gone!", "Gone"));
  }
  // Puts the extra options after the common ones. The --quiet here keeps progress out of err,
  // while the results and the closing counts are still expected.
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"audit", "--root", lib, "--db", db, "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// The first command gives each value option once, except --root and --db, which are repeated and
// must gather their values in order. It also mixes the "--root r1" and "--root=r2" spellings. The
// second command gives only what is required and --no-cache, to check the defaults.
TEST(ParseCommandLine, AuditTakesRootsDatabasesMasksReportAndCacheSwitches) {
  const ParsedCommand p = ParseCommandLine(
      {"audit", "--root", "r1", "--db", "d1", "--root=r2", "--db", "d2", "--masks", "*.pdf",
       "--report", "rep", "--report-format", "jsonl", "--trust-cache", "--jobs", "3", "--quiet"});
  // Ends the test at once if the command was not taken as an audit, as the audit settings checked
  // below would then tell nothing.
  ASSERT_EQ(p.kind, ParsedCommand::Kind::kAudit);
  EXPECT_EQ(p.audit.settings.library_roots, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(p.audit.settings.databases, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(p.audit.settings.mask_text, "*.pdf");
  EXPECT_EQ(p.audit.report_path, "rep");
  EXPECT_EQ(p.audit.report_format, ReportFormat::kJsonl);
  EXPECT_TRUE(p.audit.trust_cache);
  EXPECT_FALSE(p.audit.no_cache);
  EXPECT_EQ(p.audit.common.jobs, 3u);
  EXPECT_TRUE(p.audit.common.quiet);

  const ParsedCommand d = ParseCommandLine({"audit", "--root", "r", "--db", "d", "--no-cache"});
  EXPECT_EQ(d.audit.settings.mask_text, "*.*");
  EXPECT_EQ(d.audit.report_format, ReportFormat::kCsv);
  EXPECT_TRUE(d.audit.report_path.empty());
  EXPECT_TRUE(d.audit.no_cache);
  EXPECT_FALSE(d.audit.trust_cache) << "every recorded length is read unless told otherwise";
  // 0 is what remains when --jobs is absent; a user cannot ask for it, since "--jobs 0" is refused
  // as a usage error in the next test.
  EXPECT_EQ(d.audit.common.jobs, 0u);
}

TEST(RunAudit, AWrongCommandLineExitsTwoWithOneLine) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    Args args;
    // A part of the expected message, looked for anywhere in err, so the wording around it may
    // change.
    const char* says;
  };
  const Case cases[] = {
      {"no root", {"audit", "--db", "d"}, "--root DIR is required"},
      {"no database", {"audit", "--root", "r"}, "--db FILE is required"},
      {"format without report",
       {"audit", "--root", "r", "--db", "d", "--report-format", "csv"},
       "--report-format needs --report FILE"},
      {"bad format",
       {"audit", "--root", "r", "--db", "d", "--report", "x", "--report-format", "xml"},
       "--report-format must be csv or jsonl, not 'xml'"},
      {"empty report name", {"audit", "--root", "r", "--db", "d", "--report="}, "--report needs"},
      {"both cache switches",
       {"audit", "--root", "r", "--db", "d", "--no-cache", "--trust-cache"},
       "exclude each other"},
      {"switch with a value", {"audit", "--root", "r", "--db", "d", "--no-cache=1"}, "no value"},
      {"unknown option", {"audit", "--root", "r", "--db", "d", "--to", "x"}, "unknown option"},
      {"bad jobs", {"audit", "--root", "r", "--db", "d", "--jobs", "0"}, "--jobs needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = RunCliHere(c.args);
    EXPECT_EQ(r.code, kExitUsage);
    // Exactly one line: a usage error must not bring the whole help text with it, and out stays
    // empty for programs that read the results.
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // Help that was asked for is a success and goes to out, unlike the errors above. Its text has to
  // name exit status 3, on which scripts depend.
  const CliRun help = RunCliHere({"audit", "--help"});
  EXPECT_EQ(help.code, kExitFinished);
  EXPECT_NE(help.out.find("3 differences were found"), std::string::npos);
}

// 0 only when every file and record is ok; 3 for any difference; 1 when an error ended the
// run, whatever it had found by then.
TEST(RunAudit, ExitStatusSaysWhetherEverythingIsOk) {
  TempDir dir;
  dir.Write("lib/A/a.txt", "123456789");
  dir.Write("lib/B/b.txt", "abc");
  // Written to a name of its own, which the loop below does not touch; the cases read its text
  // back and add to it or use it as it is.
  const std::string ok_db =
      dir.Write("ok.txt", "//\r\n" + DbLine("123456789", "A") + DbLine("abc", "B"));
  struct Case {
    const char* name;
    std::string db_text;  // "" : no such database
    std::vector<std::string> more;
    int code;
    std::vector<std::string> out;
    // It ends at "in ", so whatever follows in the line is not compared.
    std::string summary;  // the start of the last line on err
  };
  const std::string a = dir / "lib/A/a.txt", b = dir / "lib/B/b.txt";
  // The read count follows the recorded lengths: with only "123456789" recorded, the 3 bytes of
  // b.txt match no length, so 2 files are listed but 1 is read. A mask hides files but not
  // records: with "a*" b.txt is not listed, and its record therefore counts as missing although
  // the file is there.
  const Case cases[] = {
      {"everything ok",
       ReadFileBytes(ok_db),
       {},
       kExitFinished,
       {},
       "audit: ok 2, moved 0, new 0, missing 0, unreadable 0; files 2, listed 2, read 2; "
       "refused-name 0, folders not read 0 in "},
      {"a moved file",
       "//\r\n" + DbLine("123456789", "A") + DbLine("abc", "C"),
       {},
       kExitDifferences,
       {"moved " + b + " (recorded in C)"},
       "audit: ok 1, moved 1, new 0, missing 0, unreadable 0; files 2, listed 2, read 2; "
       "refused-name 0, folders not read 0 in "},
      {"a new file, not read",
       "//\r\n" + DbLine("123456789", "A"),
       {},
       kExitDifferences,
       {"new " + b},
       "audit: ok 1, moved 0, new 1, missing 0, unreadable 0; files 2, listed 2, read 1; "
       "refused-name 0, folders not read 0 in "},
      {"a missing record",
       ReadFileBytes(ok_db) + DbLine("gone", "G"),
       {},
       kExitDifferences,
       {"missing " + CrcOf("gone") + ";000000000004;G"},
       "audit: ok 2, moved 0, new 0, missing 1, unreadable 0; files 2, listed 2, read 2; "
       "refused-name 0, folders not read 0 in "},
      {"a mask leaving a file out",
       ReadFileBytes(ok_db),
       {"--masks", "a*"},
       kExitDifferences,
       {"missing " + CrcOf("abc") + ";000000000003;B"},
       "audit: ok 1, moved 0, new 0, missing 1, unreadable 0; files 1, listed 1, read 1; "
       "refused-name 0, folders not read 0 in "},
      {"a database that cannot be opened", "", {}, kExitError, {}, "morvelin-cli: "},
      {"a report that cannot be created",
       ReadFileBytes(ok_db),
       {"--report", dir / "no/such/folder/r.csv"},
       kExitError,
       {},
       "morvelin-cli: "},
  };
  {
    // The braces end this trace with the block, so it does not appear in the failures of the cases
    // below.
    SCOPED_TRACE("the report named as a database");
    const std::string db = dir.Write("kept.txt", ReadFileBytes(ok_db));
    // The report is spelled with "./" and the database without it, so the check has to see that
    // both names lead to one file; comparing the strings would not be enough.
    const CliRun r = RunCliHere({"audit", "--root", dir / "lib", "--db", ok_db, "--db", db,
                                 "--report", dir / "./kept.txt", "--quiet"});
    EXPECT_EQ(r.code, kExitError);
    EXPECT_NE(r.err.find("is also given as a database"), std::string::npos) << r.err;
    // Proves that the refusal comes before the report is opened for writing, which would have
    // emptied the database.
    EXPECT_EQ(ReadFileBytes(db), ReadFileBytes(ok_db)) << "the database is left as it was";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One name serves all cases, so the database of the case before is removed first. Otherwise
    // the case with an empty db_text would find the old file and not fail to open it.
    const std::string db = dir / "db.txt";
    ::unlink(db.c_str());
    if (!c.db_text.empty()) dir.Write("db.txt", c.db_text);
    std::vector<std::string> args = {"audit", "--root", dir / "lib", "--db", db, "--quiet"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const CliRun r = RunCliHere(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(Sorted(Lines(r.out)), Sorted(c.out));
    const auto err_lines = Lines(r.err);
    // An error message may have other lines after it, so for a run that failed it is enough that
    // some line starts with the expected text.
    const bool summary_found =
        std::any_of(err_lines.begin(), err_lines.end(),
                    [&](const std::string& l) { return l.rfind(c.summary, 0) == 0; });
    EXPECT_TRUE(summary_found) << r.err;
    // A run that reached its end must also have the counts as its very last line on err.
    if (c.code != kExitError) {
      EXPECT_EQ(LastLine(r.err).rfind(c.summary, 0), 0u) << r.err;
    }
  }
}

// Compares whole report lines in both formats, the first time with the CSV header in front. Sizes
// have 12 digits and CRCs 11, both padded with zeros, and a file that was not read has an empty
// CRC.
TEST(RunAudit, TheReportHasALinePerFileAndMissingRecordInEitherFormat) {
  const AuditTree t;
  const std::string a = t.lib + "/A/a.txt", copy = t.lib + "/A/copy.txt", b = t.lib + "/B/b.txt",
                    n = t.lib + "/N/n.bin", odd = t.lib + "/N/odd\xFF.bin";
  const std::string crc9 = CrcOf("123456789"), abc = CrcOf("abc"), gone = CrcOf("gone!");
  struct Case {
    const char* name;
    const char* format;
    // Empty for a format without a header line.
    std::string header;
    // Lines of the file, not records: the moved file's CSV record takes two entries, because its
    // quoted field holds a line break. The last entry must be the missing record, as the end of
    // the test relies on it.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"csv",
       "csv",
       "status,path,size,crc,folder,recorded_in",
       {"database," + t.db + ",,,native Windows-1251,", "ok," + a + ",000000000009," + crc9 + ",A,",
        "ok," + copy + ",000000000009," + crc9 + ",A,",
        // The two names of a moved file are one quoted field, a line each.
        "moved," + b + ",000000000003," + abc + ",B,\"A,\"\"x\"\"",
        "\xD0\x91\"",  // Б, the second name, on the field's second line
        "new," + n + ",000000000015,,N,", "new," + odd + ",000000000003," + CrcOf("odd") + ",N,",
        "missing,,000000000005," + gone + ",Gone,"}},
      {"json lines",
       "jsonl",
       "",
       {"{\"status\":\"database\",\"path\":\"" + t.db +
            "\",\"size\":\"\",\"crc\":\"\",\"folder\":\"native Windows-1251\",\"recorded_in\":[]}",
        "{\"status\":\"ok\",\"path\":\"" + a + "\",\"size\":\"000000000009\",\"crc\":\"" + crc9 +
            "\",\"folder\":\"A\",\"recorded_in\":[]}",
        "{\"status\":\"ok\",\"path\":\"" + copy + "\",\"size\":\"000000000009\",\"crc\":\"" + crc9 +
            "\",\"folder\":\"A\",\"recorded_in\":[]}",
        "{\"status\":\"moved\",\"path\":\"" + b + "\",\"size\":\"000000000003\",\"crc\":\"" + abc +
            "\",\"folder\":\"B\",\"recorded_in\":[\"A,\\\"x\\\"\",\"\xD0\x91\"]}",
        "{\"status\":\"new\",\"path\":\"" + n +
            "\",\"size\":\"000000000015\",\"crc\":\"\",\"folder\":\"N\",\"recorded_in\":[]}",
        "{\"status\":\"new\",\"path\":\"" + t.lib +
            "/N/odd\\udcff.bin\",\"size\":\"000000000003\",\"crc\":\"" + CrcOf("odd") +
            "\",\"folder\":\"N\","
            "\"recorded_in\":[]}",
        "{\"status\":\"missing\",\"path\":\"\",\"size\":\"000000000005\",\"crc\":\"" + gone +
            "\",\"folder\":\"Gone\",\"recorded_in\":[]}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lies beside lib and not in it, so the audit does not list its own report as a new file.
    const std::string report = t.dir / (std::string("report.") + c.format);
    const CliRun r = RunCliHere(t.Args({"--report", report, "--report-format", c.format}));
    EXPECT_EQ(r.code, kExitDifferences) << r.err;
    std::vector<std::string> lines = Lines(ReadFileBytes(report));
    ASSERT_FALSE(lines.empty());
    if (!c.header.empty()) {
      EXPECT_EQ(lines.front(), c.header);
      // Taken out after its place has been checked, since sorting would mix it with the records.
      lines.erase(lines.begin());
    }
    EXPECT_EQ(Sorted(lines), Sorted(c.lines));
    // The sorted comparison says nothing about order, so the place of the missing record is
    // checked on the unsorted file.
    EXPECT_EQ(LastLine(ReadFileBytes(report)), c.lines.back()) << "missing records come last";
  }
}

// What is printed and reported does not depend on how many threads read ahead; on a
// terminal, a name cannot send the terminal commands.
TEST(RunAudit, AnyNumberOfJobsGivesTheSameLinesAndATerminalSeesNoControlCharacters) {
  const AuditTree t;
  // ESC [2J is the sequence that clears a terminal's screen. The 6 bytes of content match no
  // recorded length, so the file is new and its name gets printed.
  t.dir.Write("lib/N/esc\x1b[2J.bin", "escape");
  const CliRun one = RunCliHere(t.Args({"--jobs", "1", "--report", t.dir / "one.csv"}));
  const CliRun eight = RunCliHere(t.Args({"--jobs", "8", "--report", t.dir / "eight.csv"}));
  EXPECT_EQ(one.code, kExitDifferences);
  EXPECT_EQ(eight.code, kExitDifferences);
  // Compared without sorting, unlike in the other tests: the order of the lines must not depend on
  // the number of threads either.
  EXPECT_EQ(one.out, eight.out);
  EXPECT_EQ(ReadFileBytes(t.dir / "one.csv"), ReadFileBytes(t.dir / "eight.csv"));
  EXPECT_NE(one.out.find("esc\x1b[2J.bin"), std::string::npos) << "a pipe gets the bytes";

  // Only the console's flag is changed; the output still goes to a string, where the bytes can be
  // examined.
  const CliRun shown = RunCliHere(t.Args({}), "", [](Console& c) { c.out_is_terminal = true; });
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
  // The ESC byte alone becomes "?". The rest of the sequence stays, as it is harmless text without
  // ESC and helps to recognise the name.
  EXPECT_NE(shown.out.find("esc?[2J.bin"), std::string::npos) << shown.out;
}

// Progress as the other commands draw it, on err, and gone before the closing line.
TEST(RunAudit, DrawsProgressOnATerminalAndEndsWithTheCounts) {
  const AuditTree t;
  // A clock of the test's own: each reading moves it on by one second, so time passes for the
  // progress display without any real waiting. It is declared outside the lambdas because they
  // hold it by reference.
  auto now = std::chrono::steady_clock::time_point{};
  // The arguments are written out here because Args() would add --quiet, which goes against what
  // is tested.
  const CliRun run = RunCliHere({"audit", "--root", t.lib, "--db", t.db}, "", [&now](Console& c) {
    c.err_is_terminal = true;
    c.clock = [&now] { return now += std::chrono::seconds(1); };
  });
  EXPECT_EQ(run.code, kExitDifferences);
  const std::string text = run.err;
  EXPECT_NE(text.find("\r"), std::string::npos) << "a line drawn in place";
  // The text after the last "erase to end of line" sequence, which is 3 bytes long: ESC, "[" and
  // "K". If progress were drawn again after the erasing, the closing line would not stand first
  // here.
  const std::string after_progress = text.substr(text.rfind("\x1b[K") + 3);
  EXPECT_EQ(after_progress.rfind("audit: ok 2, moved 1, new 2, missing 1", 0), 0u) << text;
  EXPECT_EQ(run.out.find('\r'), std::string::npos) << "nothing drawn among the results";
}

// The statuses are written as plain numbers, not as the constants, because the numbers are what a
// calling script sees.
TEST(Executable, AuditExitsZeroWhenAllIsOkAndThreeOtherwise) {
  const AuditTree t;
  const test::ProgramRun differs = test::RunProgramInChild(
      {MORVELIN_CLI_PATH, "audit", "--root", t.lib, "--db", t.db}, t.dir.Path());
  EXPECT_EQ(differs.code, 3) << differs.err;
  EXPECT_NE(differs.out.find("missing " + CrcOf("gone!") + ";000000000005;Gone"), std::string::npos)
      << differs.out;

  const std::string ok_db = t.dir.Write("ok.txt", "//\r\n" + DbLine("123456789", "A"));
  // The mask leaves in only the two files that the single record covers; without it, b.txt, n.bin
  // and the odd name would be new and the status 3. The second root, lib/none, does not exist, and
  // that alone must not count as a difference.
  const test::ProgramRun ok =
      test::RunProgramInChild({MORVELIN_CLI_PATH, "audit", "--root", t.lib, "--root",
                               t.lib + "/none", "--db", ok_db, "--masks", "a.txt;copy.txt"},
                              t.dir.Path());
  EXPECT_EQ(ok.code, 0) << ok.err;
  // Files that are ok are not printed, so a library in full order gives no output at all.
  EXPECT_TRUE(ok.out.empty()) << ok.out;
}

}  // namespace
}  // namespace morvelin
