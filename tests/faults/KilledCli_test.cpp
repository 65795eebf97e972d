// morvelin-cli identify killed with SIGKILL at pseudo-random moments (fixed seed) while it
// moves a few hundred files, most of them across file systems (input on /dev/shm, the
// destination on disk), some within one. After each kill no file is lost or cut: each is
// at its source or whole at its target (or, killed between the two, whole at both); a run
// left alone afterwards finishes the job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "faults/FaultKit.h"
#include "support/MoveMark.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

#ifdef MORVELIN_CLI_PATH

using faults::Digest;
using faults::DigestOf;
using test::TempDir;

constexpr const char* kTemporaryPrefix = ".morvelin-move-";

struct Input {
  std::string source;  // full path as the run lists it
  std::string real;    // where the file really lies (the disk part is reached through a link)
  std::string target;  // full path below the destination; "" when no record names it
  Digest digest;
};

pid_t StartCli(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::string program = MORVELIN_CLI_PATH;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// What a check of the whole state found.
struct State {
  std::size_t at_source = 0, at_target = 0, twice = 0, lost = 0, temporaries = 0;
};

// Every input file whole at its source or at its target (both are counted, not failed);
// the destination holds the placed files, hidden temporary copies, and nothing else (no
// cut file under any name).
State Check(const std::vector<Input>& inputs, const std::string& destination,
            faults::Tally& tally) {
  State state;
  std::map<std::string, const Input*> by_target;
  for (const Input& in : inputs) {
    ++tally.checked;
    const auto source_digest = faults::DigestOfFile(in.real);
    const auto target_digest = in.target.empty() ? std::nullopt : faults::DigestOfFile(in.target);
    if (source_digest) {
      EXPECT_EQ(*source_digest, in.digest) << in.real << " changed at its source";
    }
    if (target_digest) {
      EXPECT_EQ(*target_digest, in.digest) << in.target << " is not whole";
    }
    const bool at_source = source_digest == in.digest;
    const bool at_target = target_digest == in.digest;
    if (at_source && at_target) {
      ++state.twice;
    } else if (at_source) {
      ++state.at_source;
    } else if (at_target) {
      ++state.at_target;
    } else {
      ++state.lost;
      ++tally.lost;
      ADD_FAILURE() << in.real << " is gone";
    }
    if (!in.target.empty()) by_target[in.target.substr(destination.size() + 1)] = &in;
  }
  for (const auto& [rel, digest] : faults::FileTree(destination)) {
    const std::string base = rel.substr(rel.rfind('/') + 1);
    if (base.rfind(kTemporaryPrefix, 0) == 0) {
      ++state.temporaries;
      continue;
    }
    EXPECT_EQ(by_target.count(rel), 1u) << "a file no run should have made: " << rel;
  }
  return state;
}

// 300 files: 240 on /dev/shm in six folders, 60 on the destination's disk reached through
// a link in the input folder; 20 of them have no record and must stay.
struct Fixture {
  TempDir shm{"/dev/shm"};
  TempDir disk;
  std::string destination = disk / "lib";
  std::vector<Input> inputs;
  std::vector<std::string> args;

  explicit Fixture(unsigned seed) {
    std::string db = "// killed runs\r\n";
    std::mt19937 sizes(seed);
    // Folder names in cp1251 ("Книги", "Статьи\2024") and in plain ASCII, with levels.
    const std::vector<std::pair<std::string, std::string>> folders = {
        {"\xCA\xED\xE8\xE3\xE8", "Книги"},
        {"\xD1\xF2\xE0\xF2\xFC\xE8\\2024", "Статьи/2024"},
        {"plain\\deeper\\still", "plain/deeper/still"},
    };
    for (int i = 0; i < 300; ++i) {
      const bool on_disk = i >= 240;
      const std::string file = "f" + std::to_string(i) + ".bin";
      const std::string rel = on_disk ? "part/" + file : "s" + std::to_string(i % 6) + "/" + file;
      const std::string content =
          faults::PatternBytes(1 + std::uniform_int_distribution<std::size_t>(0, 96 << 10)(sizes),
                               seed * 1000 + static_cast<unsigned>(i));
      Input in;
      in.real = on_disk ? disk.Write(rel, content) : shm.Write("in/" + rel, content);
      in.source = on_disk ? shm / ("in/ondisk/" + file) : in.real;
      in.digest = DigestOf(content);
      if (i % 15 != 7) {
        const auto& folder = folders[static_cast<std::size_t>(i) % folders.size()];
        db += faults::DbLine(content, folder.first);
        in.target = destination + "/" + folder.second + "/" + file;
      }
      inputs.push_back(in);
    }
    EXPECT_EQ(::symlink((disk / "part").c_str(), (shm / "in/ondisk").c_str()), 0);
    args = {"identify", "--in",      shm / "in", "--subdirs", "--db",     disk.Write("db.txt", db),
            "--to",     destination, "--mode",   "0",         "--choose", "first",
            "--quiet"};
  }
  bool TwoFileSystems() const {
    struct stat a {
    }, b{};
    return ::stat(shm.Path().c_str(), &a) == 0 && ::stat(disk.Path().c_str(), &b) == 0 &&
           a.st_dev != b.st_dev;
  }
};

// Whether files in folder can carry user extended attributes: the mark by which a later run
// recognises a copy whose move a kill interrupted.
bool CarriesUserAttributes(const std::string& folder) {
  const std::string probe = folder + "/.xattr-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  const bool ok = ::setxattr(probe.c_str(), "user.morvelin.probe", "1", 1, 0) == 0;
  ::unlink(probe.c_str());
  return ok;
}

TEST(KilledCli, NoFileIsLostOrCutByAKillAndARerunFinishes) {
  faults::Tally tally;
  // How long one whole run takes here, so the kills spread over it.
  std::chrono::steady_clock::duration whole{};
  {
    Fixture f(1);
    if (!f.TwoFileSystems())
      GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(StartCli(f.args)), 0);
    whole = std::chrono::steady_clock::now() - start;
    const State state = Check(f.inputs, f.destination, tally);
    EXPECT_EQ(state.at_target, 280u);
    EXPECT_EQ(state.at_source, 20u);
  }
  const int whole_ms = std::max<int>(
      20, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()));

  std::mt19937 moments(20240607);
  std::size_t kills = 0, twice_seen = 0;
  for (unsigned episode = 0; episode < 5; ++episode) {
    SCOPED_TRACE("episode " + std::to_string(episode));
    Fixture f(10 + episode);
    // Three kills into the same tree, each into a run that starts where the last one died
    // and so has less to do: the moment is drawn over the time the work left should take.
    std::size_t left = 280;
    for (int round = 0; round < 3 && left > 0; ++round) {
      const int span = std::max<int>(2, static_cast<int>(whole_ms * left / 280));
      const int delay_ms = std::uniform_int_distribution<int>(1, span)(moments);
      const pid_t pid = StartCli(f.args);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      ::kill(pid, SIGKILL);
      const int code = Wait(pid);
      if (code == -SIGKILL) {
        ++kills;
        ++tally.faults;
      } else {
        ASSERT_EQ(code, 0) << "the run ended before it was killed, and not well";
      }
      const State state = Check(f.inputs, f.destination, tally);
      twice_seen += state.twice;
      left = state.at_source - 20;
      std::cout << "[ kill     ] after " << delay_ms << " of ~" << whole_ms << " ms: at source "
                << state.at_source << ", at target " << state.at_target << ", at both "
                << state.twice << ", temporaries " << state.temporaries
                << (code == -SIGKILL ? "" : " (the run had finished)") << std::endl;
    }
    // Left alone, a run finishes: every identified file is at its target, the others stay.
    ASSERT_EQ(Wait(StartCli(f.args)), 0);
    const State last = Check(f.inputs, f.destination, tally);
    // Exactly once: a file a kill left at both places has its move finished by the rerun,
    // where the destination's file system keeps the copy's mark.
    if (CarriesUserAttributes(f.disk.Path())) {
      EXPECT_EQ(last.at_target, 280u);
      EXPECT_EQ(last.twice, 0u);
      EXPECT_EQ(last.at_source, 20u);
    } else {
      std::cout << "[ note     ] no user extended attributes on the destination's file system: "
                << last.twice << " files stay at both places, both whole" << std::endl;
      EXPECT_EQ(last.at_target + last.twice, 280u);
    }
    for (const Input& in : f.inputs) {
      if (!in.target.empty()) {
        EXPECT_EQ(test::MoveMarkOn(in.target), std::nullopt) << in.target << " is still marked";
      }
    }
    std::cout << "[ rerun    ] finished: at target " << last.at_target << ", at both " << last.twice
              << ", temporaries left " << last.temporaries << std::endl;
  }
  EXPECT_GT(kills, 0u) << "no run was ever killed";
  // A kill after the whole copy has taken the target's name and before the source is
  // removed leaves the file twice, both whole. The copy must be durable under its name
  // before the source goes (a power cut must not take the only copy), and that sync is the
  // window; the copy's mark lets a later run finish the move.
  std::cout << "[ twice    ] files seen at both places after a kill: " << twice_seen << std::endl;
}

#endif

}  // namespace
}  // namespace morvelin
