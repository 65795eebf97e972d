// A few runs of the real morvelin-cli executable, with its standard streams as pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CliFixture.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::Lines;
using test::PathExists;
using test::ReadFileBytes;
using test::TempDir;

struct Exit {
  int code = -1;
  std::string out, err;
};

// Runs the executable with args, stdin fed from typed; collects stdout and stderr.
Exit RunProgram(const std::vector<std::string>& args, const std::string& typed = "") {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    std::vector<char*> argv;
    std::string program = MORVELIN_CLI_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!typed.empty() && write(in_pipe[1], typed.data(), typed.size()) < 0) ADD_FAILURE() << "write";
  close(in_pipe[1]);
  Exit result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    // No time limit here: giving up early would cut the output short and leave the child
    // blocked on a full pipe. A child that hangs is ended by the test's own timeout.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST(Executable, HelpAndCommandLineErrors) {
  const Exit help = RunProgram({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("identify"), std::string::npos);
  EXPECT_NE(help.out.find("export"), std::string::npos);
  EXPECT_EQ(RunProgram({"identify", "--help"}).code, 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case kCases[] = {
      {"nothing", {}},
      {"unknown option", {"export", "--root", "r", "--out", "o", "--verbose"}},
      {"missing value", {"identify", "--in"}},
      {"bad number", {"export", "--root", "r", "--out", "o", "--jobs", "many"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Exit e = RunProgram(c.args);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(Lines(e.err).size(), 1u) << e.err;
    EXPECT_EQ(e.out, "");
  }
}

TEST(Executable, IdentifyWithAScriptedChooserAndAReport) {
  TempDir dir;
  const std::string db = test::MakeIdentifyFixture(dir.Path());
  ::unlink((dir / "in/sub/deeper/vanished.bin").c_str());
  const Exit e =
      RunProgram({"identify", "--in", dir / "in", "--subdirs", "--db", db, "--to", dir / "lib",
                  "--mode", "1", "--choose", "ask", "--report", dir / "r.csv"},
                 "\n2\n");
  ASSERT_EQ(e.code, test::FixtureFinishedExit()) << e.err;
  // Mode 1: renamed into the destination folder, the name's "\" turned into "_".
  EXPECT_EQ(ReadFileBytes(dir / "lib/Книги_Кнут.pdf"), "123456789");
  EXPECT_EQ(ReadFileBytes(dir / "lib/Дубли.dat"), "duplicate!");
  const std::string first_b = test::OfferedName(e.err, dir / "in/b.txt", 1);
  EXPECT_EQ(ReadFileBytes(dir / ("lib/" + first_b + ".txt")), "abc") << e.err;
  const std::string second_two = test::OfferedName(e.err, dir / "in/sub/two.dat", 2);
  EXPECT_EQ(ReadFileBytes(dir / ("lib/" + second_two + ".dat")), "two names") << e.err;
  EXPECT_TRUE(PathExists(dir / "in/sub/dup.dat"));
  EXPECT_EQ(Lines(ReadFileBytes(dir / "r.csv")).size(), 7u);
  // Not a terminal: no line redrawn in place, and the last line is the counts.
  EXPECT_EQ(e.err.find('\r'), std::string::npos);
  EXPECT_EQ(Lines(e.err).back().rfind("identify: listed ", 0), 0u) << e.err;
}

TEST(Executable, ExportThenIdentifyWhatItDescribes) {
  TempDir dir;
  dir.Write("lib/Журналы/2024/a.bin", "123456789");
  dir.Write("lib/Журналы/b.bin", "abc");
  const Exit exported =
      RunProgram({"export", "--root", dir / "lib", "--out", dir / "db.txt", "--jobs", "3"});
  ASSERT_EQ(exported.code, 0) << exported.err;
  dir.Write("in/x1", "123456789");
  dir.Write("in/x2", "abc");
  const Exit identified = RunProgram(
      {"identify", "--in", dir / "in", "--db", dir / "db.txt", "--to", dir / "out", "--quiet"});
  ASSERT_EQ(identified.code, 0) << identified.err;
  EXPECT_EQ(ReadFileBytes(dir / "out/Журналы/2024/x1"), "123456789");
  EXPECT_EQ(ReadFileBytes(dir / "out/Журналы/x2"), "abc");
}

TEST(Executable, AnErrorThatEndsTheRunExitsOne) {
  TempDir dir;
  dir.MakeDir("in");
  const Exit e = RunProgram(
      {"identify", "--in", dir / "in", "--db", dir / "missing.txt", "--to", dir / "lib"});
  EXPECT_EQ(e.code, 1);
  const std::vector<std::string> lines = Lines(e.err);
  ASSERT_GE(lines.size(), 2u) << e.err;
  EXPECT_NE(lines[lines.size() - 2].find(dir / "missing.txt"), std::string::npos) << e.err;
}

}  // namespace
}  // namespace morvelin
