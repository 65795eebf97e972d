/*
 * Checks how paths and outcomes become CSV fields, JSON literals and report words, and then how
 * the report writer puts them on disk. The escaping tests are tables of input and expected text,
 * compared byte for byte. The writer tests read the file back between calls, while the writer is
 * still open, so they fix the moment at which bytes must have arrived as well as the bytes
 * themselves. The failure tests expect an Error from the constructor or from the first line
 * written, with the path in its text.
 */
#include "cli/Report.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Error.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::ReadFileBytes;
using test::TempDir;

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* name;
    std::string text, field;
  };
  // Comma, double quote, line feed and carriage return force the quotes, and an inner quote is
  // doubled as well. Spaces, Cyrillic and bytes that are not UTF-8 stay bare.
  const Case kCases[] = {
      {"plain", "/in/a.pdf", "/in/a.pdf"},
      {"empty", "", ""},
      {"cyrillic and spaces", "/lib/Книги/Кнут том 1.djvu", "/lib/Книги/Кнут том 1.djvu"},
      {"comma", "/in/a,b.pdf", "\"/in/a,b.pdf\""},
      {"quote doubled", "/in/say \"hi\".txt", "\"/in/say \"\"hi\"\".txt\""},
      {"line feed", "/in/a\nb", "\"/in/a\nb\""},
      {"carriage return", "/in/a\rb", "\"/in/a\rb\""},
      {"non-UTF-8 bytes kept", "/in/\xC0\xE0", "/in/\xC0\xE0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CsvField(c.text), c.field);
  }
}

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsEveryByte) {
  struct Case {
    const char* name;
    std::string text, literal;
  };
  const Case kCases[] = {
      {"plain", "/in/a.pdf", "\"/in/a.pdf\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named controls", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other controls", std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"DEL and slash stay", "\x7f/", "\"\x7f/\""},
      {"cyrillic stays UTF-8", "Ёлки", "\"Ёлки\""},
      {"four-byte character", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"cp1251 bytes", "\xC0\xE0", "\"\\udcc0\\udce0\""},
      {"stray continuation", "a\x80z", "\"a\\udc80z\""},
      {"overlong slash", "\xC0\xAF", "\"\\udcc0\\udcaf\""},
      {"surrogate in UTF-8", "\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
      {"cut short", "\xD0", "\"\\udcd0\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.text), c.literal);
  }
}

TEST(OutcomeWord, NamesEveryOutcome) {
  EXPECT_EQ(OutcomeWord(PlaceOutcome::kMoved), "moved");
  EXPECT_EQ(OutcomeWord(PlaceOutcome::kExists), "exists");
  EXPECT_EQ(OutcomeWord(PlaceOutcome::kFailed), "failed");
  // Shares its word with kFailed, so the outcome column alone does not tell the two apart.
  EXPECT_EQ(OutcomeWord(PlaceOutcome::kNoFolder), "failed");
  EXPECT_EQ(OutcomeWord(PlaceOutcome::kWouldMove), "would-move");
  EXPECT_EQ(OutcomeWord(PlaceOutcome::kNoTarget), "no-target");
}

TEST(ReportWriter, EveryLineIsInTheFileAsSoonAsItIsWritten) {
  TempDir dir;
  const std::string csv = dir / "r.csv";
  {
    ReportWriter report(csv, ReportFormat::kCsv);
    EXPECT_EQ(ReadFileBytes(csv), "source,target,outcome,reason\n");
    // The reason is left out here, which still yields an empty last field: the row ends in
    // "moved,".
    report.Line("/in/a,1.pdf", "/lib/X/a,1.pdf", "moved");
    // Read while the writer is still open: nothing waits in a buffer.
    EXPECT_EQ(ReadFileBytes(csv),
              "source,target,outcome,reason\n\"/in/a,1.pdf\",\"/lib/X/a,1.pdf\",moved,\n");
    // An empty target keeps its place between two commas, so the row still has four columns.
    report.Line("/in/b", "", "no-target");
    report.Line("/in/c", "/lib/c", "failed", "No space left on device");
    report.Close();
  }
  EXPECT_EQ(ReadFileBytes(csv),
            "source,target,outcome,reason\n\"/in/a,1.pdf\",\"/lib/X/a,1.pdf\",moved,\n"
            "/in/b,,no-target,\n/in/c,/lib/c,failed,No space left on device\n");

  const std::string jsonl = dir / "r.jsonl";
  ReportWriter report(jsonl, ReportFormat::kJsonl);
  EXPECT_EQ(ReadFileBytes(jsonl), "");  // no header line
  report.Line("/in/\"q\"", "/lib/Ё/q", "exists");
  const std::string first =
      "{\"source\":\"/in/\\\"q\\\"\",\"target\":\"/lib/Ё/q\",\"outcome\":\"exists\","
      "\"reason\":\"\"}\n";
  EXPECT_EQ(ReadFileBytes(jsonl), first);
  report.Line("/in/d", "/lib/d", "failed", "the folder could not be made: Not a directory");
  EXPECT_EQ(ReadFileBytes(jsonl),
            first +
                "{\"source\":\"/in/d\",\"target\":\"/lib/d\",\"outcome\":\"failed\","
                "\"reason\":\"the folder could not be made: Not a directory\"}\n");
}

TEST(ReportWriter, AFileThatCannotBeCreatedIsAnErrorNamingIt) {
  TempDir dir;
  // The folder "missing" does not exist, so creation fails whatever the user's permissions, even
  // for root.
  const std::string path = dir / "missing/r.csv";
  try {
    ReportWriter report(path, ReportFormat::kCsv);
    ADD_FAILURE() << "created";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST(ReportWriter, AWriteTheSystemRefusesIsAnErrorNamingTheFileAndTheReason) {
  // /dev/full accepts the open and refuses every write with ENOSPC, like a full disk.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  const std::string expected =
      std::string(kCannotWrite) + " \"/dev/full\": " + std::strerror(ENOSPC);
  try {
    ReportWriter report("/dev/full", ReportFormat::kCsv);  // the header is the first write
    ADD_FAILURE() << "the header was reported as written";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  // Stands outside the try because JSONL has no header: opening writes nothing, and the first
  // refused write is the Line call below.
  ReportWriter report("/dev/full", ReportFormat::kJsonl);
  try {
    report.Line("/in/a", "/lib/a", "moved");
    ADD_FAILURE() << "the line was reported as written";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

}  // namespace
}  // namespace morvelin
