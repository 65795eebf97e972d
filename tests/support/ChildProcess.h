#pragma once

// Child processes: a forked child that gives up root for good and sends back a text, and
// another program (the built morvelin-cli, mkfs, mount, ...) run with its output caught.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PosixIo.h"
#include "support/FileTrees.h"
#include "support/TempDir.h"

namespace morvelin::test {

inline constexpr uid_t kNobody = 65534;
inline constexpr int kCannotDrop = 77;  // the child could not give up root

// Gives up every privilege for good: no groups, then gid's and uid's ids as real, effective
// and saved ids. Child processes only (a test process keeps its privileges).
inline bool DropPrivileges(uid_t uid, gid_t gid) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
         ::setresuid(uid, uid, uid) == 0 && ::geteuid() == uid;
}

// DropPrivileges to nobody.
inline bool BecomeNobody() { return DropPrivileges(kNobody, kNobody); }

// Forks with the standard streams flushed first, so that the child does not write again what
// the parent had buffered; -1, with a failure, when it cannot.
inline pid_t ForkFlushed() {
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = ::fork();
  if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  return pid;
}

// Reaps the child; its wait status.
inline int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

struct ChildOutcome {
  int exit_code = -1;  // -signal when killed
  std::string text;    // what the body returned
};

// Runs body in a forked child (as nobody when asked) and returns the text it produced.
// while_running, when given, runs in the parent with the child's pid before its text is read.
inline ChildOutcome RunInChild(const std::function<std::string()>& body, bool as_nobody,
                               const std::function<void(pid_t)>& while_running = {}) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t pid = ForkFlushed();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
    if (as_nobody && !BecomeNobody()) ::_exit(kCannotDrop);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("Eunexpected: ") + e.what() + "\n";
    }
    (void)posix_io::WriteFully(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  if (while_running) while_running(pid);
  ChildOutcome outcome;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  const int status = Reap(pid);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return outcome;
}

struct ProgramRun {
  int code = -1;  // exit status; 128 + signal when killed; 127 when it could not be started
  std::string out, err;
};

// What a program run with RunProgramInChild meets besides its arguments.
struct ProgramSetup {
  std::string typed = {};  // its standard input (from a file); empty: /dev/null
  bool as_nobody = false;  // gives up root for nobody first; ends with kCannotDrop when it cannot
  std::vector<std::pair<std::string, std::string>> environment = {};  // in the child only
  // Runs in the child last before the program starts (to lower a limit, say); when it
  // returns false the child ends with 126.
  std::function<bool()> prepare = {};
  // Runs in the parent with the child's pid while the program runs (to kill it at a moment
  // it shows, say). It must not reap the child: look with waitid(..., WNOWAIT).
  std::function<void(pid_t)> while_running = {};
};

// Runs argv[0] (looked up in PATH, then /usr/sbin and /sbin) in a forked child with messages
// in English (LC_ALL=C.UTF-8) and standard output and error caught in files below scratch (a
// temporary folder of its own when empty), which are removed again. The child closes every
// other descriptor, so it starts with 0, 1 and 2 only. The files are opened before the child
// gives up root, so a program run as nobody may write them below a folder only root reaches.
inline ProgramRun RunProgramInChild(std::vector<std::string> argv, const std::string& scratch = "",
                                    const ProgramSetup& setup = {}) {
  std::optional<TempDir> own;
  if (scratch.empty()) own.emplace();
  const std::string folder = own ? own->Path() : scratch;
  const std::string in_path = folder + "/.program.in", out_path = folder + "/.program.out",
                    err_path = folder + "/.program.err";
  if (!setup.typed.empty()) WriteFile(in_path, setup.typed);
  const pid_t pid = ForkFlushed();
  if (pid < 0) return {};
  if (pid == 0) {
    const int in = ::open(setup.typed.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::close_range(3, ~0u, 0);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin").c_str(), 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    for (const auto& [name, value] : setup.environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (setup.as_nobody && !BecomeNobody()) ::_exit(kCannotDrop);
    if (setup.prepare && !setup.prepare()) ::_exit(126);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (setup.while_running) setup.while_running(pid);
  const int status = Reap(pid);
  ProgramRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (auto [path, text] : {std::pair{&out_path, &run.out}, std::pair{&err_path, &run.err}}) {
    if (const auto bytes = ReadAt(AT_FDCWD, path->c_str())) *text = *bytes;
    ::unlink(path->c_str());
  }
  if (!setup.typed.empty()) ::unlink(in_path.c_str());
  return run;
}

// Runs a shell command line in folder (to make archives with the system's tools, say) and
// fails the test, naming the line and showing what it printed, unless it exits 0.
inline void ShellIn(const std::string& folder, const std::string& command) {
  const ProgramRun run = RunProgramInChild(
      {"sh", "-c", command}, "", {.prepare = [&folder] { return ::chdir(folder.c_str()) == 0; }});
  ASSERT_EQ(run.code, 0) << "in " << folder << ": " << command << "\n"
                         << run.out << run.err << "(scripts/install-deps installs the tools)";
}

// Whether the child pid has ended, without reaping it (RunProgramInChild does that).
inline bool ChildEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace morvelin::test
