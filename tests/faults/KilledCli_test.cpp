// Runs of the terminal front end killed with SIGKILL at each named step of a move and of the
// export's output file (platform/Steps.h). The run is made in-process in a forked child that
// raises SIGKILL at the k-th pass of the chosen step, so every moment between two steps is
// reached on purpose, every time: on one file system and across two, on tmpfs, ext4, btrfs
// and overlayfs. The parent checks what the kill left, step by step, then reruns and checks
// that the rerun finishes the job: every identified file exactly once at its target, whole,
// no mark left, no hidden copy left. One more test kills the real executable at moments read
// from its own report and checks only what holds at any moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "platform/FileSystem.h"
#include "platform/Steps.h"
#include "support/ChildProcess.h"
#include "support/CliRun.h"
#include "support/FileTrees.h"
#include "support/Mounts.h"
#include "support/MoveMark.h"
#include "support/ReferenceCrc.h"
#include "support/StepListeners.h"
#include "support/Tally.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::Digest;
using test::DigestOf;
using test::FreshFs;
using test::Fs;
using test::StepName;
using test::TempDir;

bool IsHiddenCopy(const std::string& name) { return name.rfind(kMoveCopyPrefix, 0) == 0; }

std::string NameOf(const std::string& rel) { return rel.substr(rel.rfind('/') + 1); }

// ---- The runs ----------------------------------------------------------------------------

using test::CliRun;
using test::RunCliHere;
using test::WriteFile;

// ---- What a killed identification run leaves --------------------------------------------

// Three identified files, two of them bound for one folder, one file no record names, and a
// twin of each identified file in again/, listed after all of them: the rerun meets every
// target through its twin, which stays where it is, reported as existing.
struct Known {
  const char* name;
  std::size_t length;
  const char* cp1251_folder;  // the record's name
  const char* folder;         // the same in native text
};
constexpr Known kKnown[] = {
    {"a.bin", 5000, "\xCA\xED\xE8\xE3\xE8", "Книги"},
    {"b.bin", 70000, "plain\\deeper", "plain/deeper"},
    {"c.bin", 1, "\xCA\xED\xE8\xE3\xE8", "Книги"},
};

std::string ContentOf(std::size_t i) {
  return test::PatternBytes(i < 3 ? kKnown[i].length : 3000, static_cast<unsigned>(i));
}

// Writes one set of input files below root/in.
void WriteInputs(const std::string& root) {
  for (std::size_t i = 0; i < 3; ++i) {
    WriteFile(root + "/in/" + kKnown[i].name, ContentOf(i));
    WriteFile(root + "/in/again/" + kKnown[i].name, ContentOf(i));
  }
  WriteFile(root + "/in/u.bin", ContentOf(3));
}

struct Identified {
  std::string source, target, twin, mark;
  Digest digest;
};

// One set of inputs and its destination, and what is to be found there.
struct Layout {
  std::string input, library, db, report;
  std::vector<Identified> files;
  std::vector<std::pair<std::string, Digest>> staying;  // the twins and u.bin

  Layout(const std::string& input_root, const std::string& library_root, const std::string& db_at)
      : input(input_root + "/in"), library(library_root), db(db_at), report(db_at + ".csv") {
    std::string text = "// killed runs\r\n";
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string content = ContentOf(i);
      text += test::DbLine(content, kKnown[i].cp1251_folder);
      Identified f;
      f.source = input + "/" + kKnown[i].name;
      f.target = library + "/" + kKnown[i].folder + "/" + kKnown[i].name;
      f.twin = input + "/again/" + kKnown[i].name;
      f.mark = test::MoveMarkFor(f.source, f.source);
      f.digest = DigestOf(content);
      files.push_back(f);
      staying.emplace_back(f.twin, f.digest);
    }
    staying.emplace_back(input + "/u.bin", DigestOf(ContentOf(3)));
    WriteFile(db, text);
  }

  std::vector<std::string> Args() const {
    return {"identify", "--in",   input,    "--subdirs", "--db",     db,
            "--to",     library,  "--mode", "0",         "--choose", "first",
            "--quiet",  "--jobs", "2",      "--report",  report};
  }
};

enum class Copy { kNone, kEmpty, kWhole, kCut };

// Where one identified file is: at its source, at its target (with or without the mark),
// and whether a hidden copy of it is in the target's folder.
struct Where {
  bool source = false, target = false, marked = false;
  Copy copy = Copy::kNone;
  bool operator==(const Where&) const = default;
};

std::string Text(const Where& w) {
  static const char* const kCopies[] = {"", " + hidden copy, empty", " + hidden copy, whole",
                                        " + hidden copy, cut"};
  std::string text = w.source && w.target ? "source and target"
                     : w.source           ? "source"
                     : w.target           ? "target"
                                          : "nowhere";
  if (w.marked) text += " (marked)";
  return text + kCopies[static_cast<int>(w.copy)];
}

constexpr Where kUntouched{true, false, false, Copy::kNone};
constexpr Where kDone{false, true, false, Copy::kNone};

// Where each file is; a failure for a file cut or lost, for a file in the destination no run
// should have made, for a hidden copy that is not one of these files' copies, for a twin or
// an unidentified file gone or changed.
std::vector<Where> Survey(const Layout& layout) {
  std::vector<Where> found(layout.files.size());
  for (std::size_t i = 0; i < layout.files.size(); ++i) {
    const Identified& f = layout.files[i];
    const auto at_source = test::DigestOfFile(f.source);
    const auto at_target = test::DigestOfFile(f.target);
    if (at_source) {
      EXPECT_EQ(*at_source, f.digest) << f.source << " changed at its source";
    }
    if (at_target) {
      EXPECT_EQ(*at_target, f.digest) << f.target << " is not whole";
    }
    found[i].source = at_source == f.digest;
    found[i].target = at_target == f.digest;
    found[i].marked = at_target && test::MoveMarkOn(f.target).has_value();
    if (found[i].marked) {
      EXPECT_EQ(test::MoveMarkOn(f.target), f.mark) << f.target;
    }
    if (!found[i].source && !found[i].target) ADD_FAILURE() << f.source << " is lost";
  }
  for (const auto& [path, digest] : layout.staying)
    EXPECT_EQ(test::DigestOfFile(path), digest) << path << " should stay as it is";
  for (const auto& [rel, digest] : test::FileTree(layout.library)) {
    const std::string path = layout.library + "/" + rel;
    if (!IsHiddenCopy(NameOf(rel))) {
      const bool known = std::any_of(layout.files.begin(), layout.files.end(),
                                     [&](const Identified& f) { return f.target == path; });
      EXPECT_TRUE(known) << "a file no run should have made: " << path;
      continue;
    }
    const auto mark = test::MoveMarkOn(path);
    auto owner = std::find_if(layout.files.begin(), layout.files.end(),
                              [&](const Identified& f) { return mark == f.mark; });
    if (owner == layout.files.end()) {
      ADD_FAILURE() << "a hidden file that is no marked copy of these files: " << path;
      continue;
    }
    Where& w = found[static_cast<std::size_t>(owner - layout.files.begin())];
    EXPECT_EQ(w.copy, Copy::kNone) << "a second hidden copy: " << path;
    EXPECT_EQ(path.substr(0, path.rfind('/')), owner->target.substr(0, owner->target.rfind('/')))
        << "a hidden copy away from its target's folder";
    w.copy = digest.length == 0        ? Copy::kEmpty
             : digest == owner->digest ? Copy::kWhole
                                       : Copy::kCut;
  }
  return found;
}

std::vector<std::string> Texts(std::vector<Where> states) {
  std::vector<std::string> texts;
  for (const Where& w : states) texts.push_back(Text(w));
  std::sort(texts.begin(), texts.end());
  return texts;
}

// What the k-th move's file is like when the run is killed right after step.
Where AfterStep(Step step) {
  switch (step) {
    case Step::kMoveCopyCreated:
      return {true, false, false, Copy::kEmpty};
    case Step::kMoveCopyFilled:
    case Step::kMoveCopySynced:
      return {true, false, false, Copy::kWhole};
    case Step::kMoveCopyNamed:
    case Step::kMoveTargetFolderSynced:
      return {true, true, true, Copy::kNone};
    case Step::kMoveSourceRemoved:
      return {false, true, true, Copy::kNone};
    default:
      return kDone;
  }
}

// The rerun, left alone: every identified file at its target only, unmarked, no hidden copy;
// each twin reported as an existing target, nothing failed.
void ExpectRerunConverges(const Layout& layout) {
  const CliRun rerun = RunCliHere(layout.Args());
  EXPECT_EQ(rerun.code, 0) << rerun.err;
  EXPECT_EQ(Texts(Survey(layout)), Texts({kDone, kDone, kDone}));
  for (const Identified& f : layout.files) {
    EXPECT_EQ(test::MoveMarkOn(f.target), std::nullopt) << f.target << " is still marked";
    EXPECT_NE(rerun.err.find("Ошибка! файл уже существует !(Error) " + f.target), std::string::npos)
        << rerun.err;
  }
  EXPECT_EQ(rerun.err.find("Ошибка переноса"), std::string::npos) << rerun.err;
  const std::string report = test::ReadFileBytes(layout.report);
  for (const Identified& f : layout.files)
    EXPECT_NE(report.find(f.twin + "," + f.target + ",exists,\n"), std::string::npos) << report;
}

constexpr Step kCrossSteps[] = {
    Step::kMoveCopyCreated, Step::kMoveCopyFilled,         Step::kMoveCopySynced,
    Step::kMoveCopyNamed,   Step::kMoveTargetFolderSynced, Step::kMoveSourceRemoved,
    Step::kMoveMarkRemoved, Step::kMoveSourceFolderSynced,
};

// Where the inputs lie and where they go. nullopt: the machine's /dev/shm and temporary
// folder, which need no mounting; same: both in one file system of the input's kind.
struct Config {
  const char* name;
  std::optional<Fs> input, destination;
  bool same = false;
};

std::ostream& operator<<(std::ostream& os, const Config& c) { return os << c.name; }

class KilledMove : public ::testing::TestWithParam<Config> {
 protected:
  // A fresh file system is mounted for every configuration but /dev/shm to disk; only root
  // may mount one.
  void SetUp() override {
    if ((GetParam().input || GetParam().destination) && ::geteuid() != 0)
      GTEST_SKIP() << "mounting " << GetParam().name << " needs root";
  }

  // Mounts what the configuration needs, with `rows` sets of inputs written, and gives the
  // folders below which row r's inputs and destination are.
  bool Prepare(int rows) {
    const Config& c = GetParam();
    const auto fill = [rows](const std::string& root) {
      for (int r = 0; r < rows; ++r) WriteInputs(root + "/row" + std::to_string(r));
    };
    if (!c.input) {
      shm_.emplace("/dev/shm");
      fill(shm_->Path());
      input_root_ = shm_->Path();
      destination_root_ = scratch_ / "disk";
      std::filesystem::create_directories(destination_root_);
    } else {
      input_.emplace(*c.input, scratch_.Path(), scratch_ / "input", fill);
      if (!input_->Ok()) {
        ADD_FAILURE() << input_->Why();
        return false;
      }
      input_root_ = scratch_ / "input";
      destination_root_ = input_root_;
      if (!c.same) {
        destination_.emplace(*c.destination, scratch_.Path(), scratch_ / "destination",
                             [](const std::string&) {});
        if (!destination_->Ok()) {
          ADD_FAILURE() << destination_->Why();
          return false;
        }
        destination_root_ = scratch_ / "destination";
      }
    }
    const bool apart = test::OnTwoFileSystems(input_root_, destination_root_);
    EXPECT_EQ(apart, !c.same) << "the inputs and the destination are on "
                              << (apart ? "two file systems" : "one file system");
    marks_ = test::KeepsMoveMarks(destination_root_);
    return apart == !c.same;
  }

  Layout RowLayout(int r) const {
    const std::string row = "row" + std::to_string(r);
    return Layout(input_root_ + "/" + row, destination_root_ + "/" + row + "-lib",
                  scratch_ / (row + ".db"));
  }

  std::vector<Step> Steps() const {
    if (GetParam().same) return {Step::kMoveRenamed};
    return {std::begin(kCrossSteps), std::end(kCrossSteps)};
  }

  TempDir scratch_;
  std::optional<TempDir> shm_;
  std::optional<FreshFs> input_, destination_;  // unmounted before scratch_ goes
  std::string input_root_, destination_root_;
  bool marks_ = false;
};

TEST_P(KilledMove, AtEveryStepNoFileIsLostAndARerunConverges) {
  test::Tally tally;
  const std::vector<Step> steps = Steps();
  ASSERT_TRUE(Prepare(static_cast<int>(steps.size()) * 3));
  if (!marks_) {
    std::cout << "[ note     ] " << destination_root_
              << " keeps no user extended attributes: only loss and cuts are checked" << std::endl;
  }
  int row = 0;
  for (const Step step : steps) {
    for (int k = 1; k <= 3; ++k) {
      SCOPED_TRACE(std::string("killed at pass ") + std::to_string(k) + " of " + StepName(step));
      const Layout layout = RowLayout(row++);
      if (!test::CliKilledAt(step, k, layout.Args())) continue;
      ++tally.faults;
      tally.checked += 3;
      const std::vector<Where> left = Survey(layout);
      if (!marks_) {
        (void)RunCliHere(layout.Args());
        (void)Survey(layout);
        continue;
      }
      // The moves before the k-th are complete, the k-th stands where the step left it, the
      // ones after have not begun.
      std::vector<Where> expected(static_cast<std::size_t>(k - 1), kDone);
      expected.push_back(AfterStep(step));
      expected.resize(3, kUntouched);
      EXPECT_EQ(Texts(left), Texts(expected));
      ExpectRerunConverges(layout);
    }
  }
}

// A move killed after its copy took the target's name is finished by the next run; that run
// is killed in turn at each step of the finishing, and the one after still converges.
class KilledMoveAcross : public KilledMove {};

TEST_P(KilledMoveAcross, FinishingAKilledMoveKilledAtEachStep) {
  test::Tally tally;
  constexpr Step kFinishing[] = {Step::kMoveTargetFolderSynced, Step::kMoveSourceRemoved,
                                 Step::kMoveMarkRemoved, Step::kMoveSourceFolderSynced};
  ASSERT_TRUE(Prepare(static_cast<int>(std::size(kFinishing))));
  if (!marks_) GTEST_SKIP() << "no marks on " << destination_root_ << ": nothing is finished";
  int row = 0;
  for (const Step step : kFinishing) {
    SCOPED_TRACE(std::string("the finishing killed at ") + StepName(step));
    const Layout layout = RowLayout(row++);
    if (!test::CliKilledAt(Step::kMoveTargetFolderSynced, 1, layout.Args())) continue;
    const std::vector<Where> first = Survey(layout);
    const auto twice = std::find(first.begin(), first.end(), AfterStep(Step::kMoveCopyNamed));
    ASSERT_NE(twice, first.end()) << "no file at both places after the first kill";
    const Identified& f = layout.files[static_cast<std::size_t>(twice - first.begin())];
    const bool on_source =
        step == Step::kMoveSourceRemoved || step == Step::kMoveSourceFolderSynced;
    if (!test::CliKilledAt(step, 1, layout.Args(), on_source ? f.source : f.target)) continue;
    tally.faults += 2;
    tally.checked += 3;
    const std::vector<Where> second = Survey(layout);
    const std::size_t at = static_cast<std::size_t>(twice - first.begin());
    EXPECT_EQ(Text(second[at]), Text(AfterStep(step)));
    for (std::size_t i = 0; i < second.size(); ++i) {
      if (i != at) {
        EXPECT_TRUE(second[i] == kDone || second[i] == kUntouched) << Text(second[i]);
      }
    }
    ExpectRerunConverges(layout);
  }
}

std::string ConfigName(const ::testing::TestParamInfo<Config>& info) { return info.param.name; }

const Config kAcross[] = {
    {"shm_to_tmp", std::nullopt, std::nullopt, false},
    {"tmpfs_to_ext4", Fs::kTmpfs, Fs::kExt4, false},
    {"tmpfs_to_tmpfs", Fs::kTmpfs, Fs::kTmpfs, false},
    {"ext4_to_tmpfs", Fs::kExt4, Fs::kTmpfs, false},
    {"tmpfs_to_btrfs", Fs::kTmpfs, Fs::kBtrfs, false},
    {"overlayfs_to_ext4", Fs::kOverlay, Fs::kExt4, false},
    {"tmpfs_to_overlayfs", Fs::kTmpfs, Fs::kOverlay, false},
};
const Config kWithin[] = {
    {"tmpfs", Fs::kTmpfs, std::nullopt, true},
    {"ext4", Fs::kExt4, std::nullopt, true},
    {"btrfs", Fs::kBtrfs, std::nullopt, true},
    {"overlayfs", Fs::kOverlay, std::nullopt, true},
};

INSTANTIATE_TEST_SUITE_P(OneFileSystem, KilledMove, ::testing::ValuesIn(kWithin), ConfigName);
INSTANTIATE_TEST_SUITE_P(TwoFileSystems, KilledMove, ::testing::ValuesIn(kAcross), ConfigName);
INSTANTIATE_TEST_SUITE_P(TwoFileSystems, KilledMoveAcross, ::testing::ValuesIn(kAcross),
                         ConfigName);

// ---- The export's output file ------------------------------------------------------------

// The hidden files beside the output (an export's database being written).
std::vector<std::string> HiddenBeside(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "new.txt") hidden.push_back(name);
  }
  return hidden;
}

// A killed export leaves the previous database under the output's name, byte for byte, until
// the moment the new one, whole and synced, takes that name; never a part of either. At most
// its hidden file is left beside, which the rerun removes as it writes the whole database.
TEST(KilledExport, AtEveryOutputStepTheNameHoldsTheOldDatabaseOrTheWholeNewOne) {
  test::Tally tally;
  TempDir scratch;
  std::optional<FreshFs> ext4;
  std::vector<std::pair<std::string, std::string>> places = {{"tmpfs (/dev/shm)", "/dev/shm"}};
  if (::geteuid() == 0) {
    ext4.emplace(Fs::kExt4, scratch.Path(), scratch / "ext4", [](const std::string&) {});
    ASSERT_TRUE(ext4->Ok()) << ext4->Why();
    places.emplace_back("ext4", scratch / "ext4");
  } else {
    places.emplace_back("the temporary folder", scratch.Path());
  }
  struct Library {
    const char* rel;
    const char* cp1251_name;
    std::size_t length;
  };
  static constexpr Library kFiles[] = {
      {"top.bin", "", 10},
      {"Книги/x.bin", "\xCA\xED\xE8\xE3\xE8", 4000},
      {"Книги/y.bin", "\xCA\xED\xE8\xE3\xE8", 1},
      {"plain/deeper/z.bin", "plain\\deeper", 90000},
  };
  struct Stop {
    Step step;
    bool renamed;  // the new database has the name by then
  };
  static constexpr Stop kStops[] = {
      {Step::kOutputCreated, false},     {Step::kOutputWritten, false},
      {Step::kOutputSynced, false},      {Step::kOutputRenamed, true},
      {Step::kOutputFolderSynced, true}, {Step::kOutputClosed, true},
  };
  const std::string old_db =
      "// an older database, replaced by the run\r\n"
      "00891568578;000000000003;Old\r\n";
  for (const auto& [place_name, place] : places) {
    for (const Stop& stop : kStops) {
      SCOPED_TRACE(place_name + ", killed at " + StepName(stop.step));
      const TempDir dir(place);
      std::vector<std::string> expected;
      for (std::size_t i = 0; i < std::size(kFiles); ++i) {
        const std::string content = test::PatternBytes(kFiles[i].length, static_cast<unsigned>(i));
        WriteFile(dir / ("lib/" + std::string(kFiles[i].rel)), content);
        expected.push_back(test::DbLine(content, kFiles[i].cp1251_name));
      }
      std::sort(expected.begin(), expected.end());
      const std::string out = dir / "db/new.txt";
      WriteFile(out, old_db);
      const std::vector<std::string> args = {"export", "--root", dir / "lib", "--masks", "*.*",
                                             "--out",  out,      "--quiet",   "--jobs",  "2"};
      const auto whole_new = [&](const std::string& bytes) {
        std::vector<std::string> records = test::RecordLines(bytes);
        std::sort(records.begin(), records.end());
        return bytes.rfind("//", 0) == 0 && records == expected;
      };
      if (!test::CliKilledAt(stop.step, 1, args, out)) continue;
      ++tally.faults;
      ++tally.checked;
      const std::string left = test::ReadFileBytes(out);
      if (stop.renamed) {
        EXPECT_TRUE(whole_new(left)) << left;
        EXPECT_TRUE(HiddenBeside(dir / "db").empty());
      } else {
        EXPECT_EQ(left, old_db) << "the previous database is not whole";
        EXPECT_EQ(HiddenBeside(dir / "db").size(), 1u) << "the killed run's hidden file";
      }

      const CliRun rerun = RunCliHere(args);
      ASSERT_EQ(rerun.code, 0) << rerun.err;
      EXPECT_TRUE(whole_new(test::ReadFileBytes(out)));
      EXPECT_TRUE(HiddenBeside(dir / "db").empty()) << "the leftover is removed";
    }
  }
}

// ---- The executable, killed at moments it shows ------------------------------------------

struct Input {
  std::string source;  // full path as the run lists it
  std::string real;    // where the file really lies (the disk part is reached through a link)
  std::string target;  // full path below the destination; "" when no record names it
  Digest digest;
};

// Runs the executable with args; while_running, when given, sees it running.
test::ProgramRun RunCliProgram(std::vector<std::string> args,
                               const std::function<void(pid_t)>& while_running = {}) {
  args.insert(args.begin(), MORVELIN_CLI_PATH);
  return test::RunProgramInChild(std::move(args), "", {.while_running = while_running});
}

// Lines in a file (0 when it is missing).
std::size_t LinesIn(const std::string& path) {
  const auto bytes = test::ReadAt(AT_FDCWD, path.c_str());
  return bytes ? static_cast<std::size_t>(std::count(bytes->begin(), bytes->end(), '\n')) : 0;
}

// Waits for the running child to have reported `lines` files (or to have ended), then kills
// it; a child that finished first is left as it ended.
void KillOnceReported(pid_t pid, const std::string& report, std::size_t lines) {
  while (!test::ChildEnded(pid)) {
    if (LinesIn(report) >= lines) {
      ::kill(pid, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// What holds after a kill at any moment: every input whole at its source or its target (or
// both), nothing cut; the destination holds the placed files and hidden copies only; a mark
// on a target is that file's own and its source is either still there, whole, or gone.
struct Count {
  std::size_t at_source = 0, at_target = 0, twice = 0, copies = 0, marks_of_gone = 0;
};

Count CheckAnyMoment(const std::vector<Input>& inputs, const std::string& destination,
                     test::Tally& tally) {
  Count count;
  std::map<std::string, const Input*> by_target;
  for (const Input& in : inputs) {
    ++tally.checked;
    const auto at_source = test::DigestOfFile(in.real);
    const auto at_target = in.target.empty() ? std::nullopt : test::DigestOfFile(in.target);
    if (at_source) {
      EXPECT_EQ(*at_source, in.digest) << in.real << " changed at its source";
    }
    if (at_target) {
      EXPECT_EQ(*at_target, in.digest) << in.target << " is not whole";
    }
    const bool source = at_source == in.digest, target = at_target == in.digest;
    count.twice += source && target;
    count.at_source += source && !target;
    count.at_target += target && !source;
    if (!source && !target) {
      ++tally.lost;
      ADD_FAILURE() << in.real << " is gone";
    }
    if (target) {
      if (const auto mark = test::MoveMarkOn(in.target)) {
        EXPECT_EQ(mark->substr(mark->find('\n') + 1), in.source) << in.target;
        count.marks_of_gone += !source;
      }
    }
    if (!in.target.empty()) by_target[in.target.substr(destination.size() + 1)] = &in;
  }
  for (const auto& [rel, digest] : test::FileTree(destination)) {
    if (IsHiddenCopy(NameOf(rel))) {
      ++count.copies;
      continue;
    }
    EXPECT_EQ(by_target.count(rel), 1u) << "a file no run should have made: " << rel;
  }
  return count;
}

// 300 files: 240 on /dev/shm in six folders, 60 on the destination's disk reached through
// a link in the input folder; 20 of them have no record and must stay.
struct ManyFiles {
  TempDir shm{"/dev/shm"};
  TempDir disk;
  std::string destination = disk / "lib";
  std::string report = disk / "report.csv";
  std::vector<Input> inputs;
  std::vector<std::string> args;

  explicit ManyFiles(unsigned seed) {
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
          test::PatternBytes(1 + std::uniform_int_distribution<std::size_t>(0, 96 << 10)(sizes),
                             seed * 1000 + static_cast<unsigned>(i));
      Input in;
      in.real = on_disk ? disk.Write(rel, content) : shm.Write("in/" + rel, content);
      in.source = on_disk ? shm / ("in/ondisk/" + file) : in.real;
      in.digest = DigestOf(content);
      if (i % 15 != 7) {
        const auto& folder = folders[static_cast<std::size_t>(i) % folders.size()];
        db += test::DbLine(content, folder.first);
        in.target = destination + "/" + folder.second + "/" + file;
      }
      inputs.push_back(in);
    }
    EXPECT_EQ(::symlink((disk / "part").c_str(), (shm / "in/ondisk").c_str()), 0);
    args = {"identify", "--in",      shm / "in", "--subdirs", "--db",     disk.Write("db.txt", db),
            "--to",     destination, "--mode",   "0",         "--choose", "first",
            "--quiet",  "--report",  report};
  }
};

TEST(KilledCli, TheExecutableKilledAtAnyMomentLosesNothingAndARerunFinishes) {
  test::Tally tally;
  std::size_t kills = 0, twice_seen = 0, copies_seen = 0;
  for (unsigned episode = 0; episode < 3; ++episode) {
    SCOPED_TRACE("episode " + std::to_string(episode));
    ManyFiles f(10 + episode);
    REQUIRE_TWO_FILE_SYSTEMS(f.shm.Path(), f.disk.Path());
    // Three kills into the same tree, each after the run has reported a share of what was
    // left to it; a run that finished first is as good (nothing below depends on the moment).
    std::size_t left = 280;
    for (int round = 0; round < 3 && left > 0; ++round) {
      const std::size_t reported = std::max<std::size_t>(1, left * (episode + round + 1) / 6);
      // The last run's report must not be read as this one's.
      ::unlink(f.report.c_str());
      // The report's header is one line.
      const test::ProgramRun run =
          RunCliProgram(f.args, [&](pid_t pid) { KillOnceReported(pid, f.report, reported + 1); });
      if (run.code == 128 + SIGKILL) {
        ++kills;
        ++tally.faults;
      } else {
        ASSERT_EQ(run.code, 0) << "the run ended before it was killed, and not well: " << run.err;
      }
      const Count count = CheckAnyMoment(f.inputs, f.destination, tally);
      twice_seen += count.twice;
      copies_seen += count.copies;
      left = count.at_source + count.twice - 20;
      std::cout << "[ kill     ] after " << reported << " reported: at source " << count.at_source
                << ", at target " << count.at_target << ", at both " << count.twice
                << ", hidden copies " << count.copies << std::endl;
    }
    // Left alone, a run finishes: every identified file once at its target, the others stay,
    // no hidden copy is left and no mark names a source that is still there.
    const test::ProgramRun finished = RunCliProgram(f.args);
    ASSERT_EQ(finished.code, 0) << finished.err;
    const Count last = CheckAnyMoment(f.inputs, f.destination, tally);
    if (test::KeepsMoveMarks(f.disk.Path())) {
      EXPECT_EQ(last.at_target, 280u);
      EXPECT_EQ(last.twice, 0u);
      EXPECT_EQ(last.copies, 0u);
    } else {
      std::cout << "[ note     ] no user extended attributes on the destination's file system: "
                << last.twice << " files stay at both places, both whole" << std::endl;
      EXPECT_EQ(last.at_target + last.twice, 280u);
    }
    EXPECT_EQ(last.at_source, 20u);
    std::cout << "[ rerun    ] finished: at target " << last.at_target << ", marks naming a gone "
              << "source " << last.marks_of_gone << std::endl;
  }
  EXPECT_GT(kills, 0u) << "no run was ever killed";
  std::cout << "[ seen     ] after kills: files at both places " << twice_seen << ", hidden copies "
            << copies_seen << std::endl;
}

}  // namespace
}  // namespace morvelin
