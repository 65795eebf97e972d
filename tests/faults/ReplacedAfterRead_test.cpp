// A file another program puts under a name right after the terminal front end's fingerprint
// workers have read the file that was there: the record found describes the file read, not
// the one now under its name, so the run must not move it there.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "platform/Steps.h"
#include "support/ReferenceCrc.h"
#include "support/StepListeners.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::ReadFileBytes;
using test::TempDir;

TEST(ReplacedAfterRead, TheTerminalRunLeavesAFileReplacedOnceItsWorkerHadReadIt) {
  TempDir dir;
  const std::string victim = dir.Write("in/a.bin", "the file that was read");
  const std::string other = dir.Write("in/b.bin", "a file left alone");
  const std::string db = dir.Write("db.txt", test::DbLine("the file that was read", "A") +
                                                 test::DbLine("a file left alone", "B"));
  const std::string report = dir / "report.csv";
  std::atomic<bool> replaced{false};
  int code = -1;
  std::ostringstream err;
  {
    // On the worker's thread, right after its read of the file: the descriptor it read stays
    // with the old file, the name goes to the new one.
    const test::OnStep replacer(Step::kFileRead, [&](std::string_view path) {
      if (path != victim || replaced.exchange(true)) return;
      const std::string fresh = dir.Write("in/a.bin.new", "another file entirely");
      EXPECT_EQ(::rename(fresh.c_str(), victim.c_str()), 0);
    });
    std::istringstream in;
    std::ostringstream out;
    Console console{in, out, err};
    code = RunCli({"identify", "--in", dir / "in", "--db", db, "--to", dir / "lib", "--mode", "0",
                   "--choose", "first", "--quiet", "--jobs", "2", "--report", report},
                  console);
  }
  ASSERT_TRUE(replaced);
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_NE(err.str().find("Ошибка переноса файла!(Error) " + victim + "\n"), std::string::npos)
      << err.str();
  EXPECT_EQ(ReadFileBytes(victim), "another file entirely");
  EXPECT_FALSE(test::PathExists(dir / "lib/A/a.bin"));
  EXPECT_EQ(ReadFileBytes(dir / "lib/B/b.bin"), "a file left alone");
  EXPECT_FALSE(test::PathExists(other));
  const std::string lines = ReadFileBytes(report);
  EXPECT_NE(lines.find(victim + "," + dir / "lib/A/a.bin" + ",failed\n"), std::string::npos)
      << lines;
}

}  // namespace
}  // namespace morvelin
