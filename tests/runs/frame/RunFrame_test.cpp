// The frame and the events both runs share: how a run ends when the host fails, and the
// events that announce each status text.
#include "runs/frame/RunFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/Scanner.h"
#include "platform/Error.h"
#include "runs/export/Export.h"
#include "runs/frame/RunEvents.h"
#include "runs/identify/IdentifyFiles.h"
#include "support/RecordingHost.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::RecordingHost;
using test::TempDir;

constexpr std::string_view kDone = "Операция завершена... ";
constexpr std::string_view kLoading = "загружаем базу в списки...";

// A host whose end steps fail on request: giving the notebook back, the finished phase, the
// completion text. Each step is recorded before it fails.
class FailingHost : public RecordingHost {
 public:
  bool fail_enable = false, fail_finished = false, fail_done = false;
  int finished_phases = 0;

  void SetNotebookEnabled(bool enabled) override {
    RecordingHost::SetNotebookEnabled(enabled);
    if (enabled && fail_enable) throw std::runtime_error("host: notebook");
  }
  void PhaseBegins(RunPhase phase) override {
    if (phase != RunPhase::kFinished) return;
    ++finished_phases;
    if (fail_finished) throw std::runtime_error("host: phase");
  }
  void ShowStatus(std::string_view text) override {
    RecordingHost::ShowStatus(text);
    if (text == kDone && fail_done) throw std::runtime_error("host: status");
  }
};

// Both runs in a folder where they finish, or where an Error ends them (a database that
// cannot be opened).
struct RunCase {
  const char* name;
  std::function<void(TempDir&, RunHost&, bool fail)> run;
};

std::vector<RunCase> Runs() {
  return {
      {"identify",
       [](TempDir& dir, RunHost& host, bool fail) {
         dir.Write("in/a.bin", "abc");
         IdentifySettings settings;
         settings.input_folder = dir / "in";
         settings.destination_root = dir / "lib";
         settings.database_files = {fail ? dir / "missing.txt" : dir.Write("db.txt", "")};
         IdentifyFiles(settings, host);
       }},
      {"export new files",
       [](TempDir& dir, RunHost& host, bool fail) {
         dir.Write("lib/a.bin", "abc");
         ExportSettings settings;
         settings.output_path = dir / "out.txt";
         settings.mask_text = "*.*";
         settings.library_roots = {dir / "lib"};
         settings.old_databases = {fail ? dir / "missing.txt" : dir.Write("old.txt", "")};
         ExportNewFiles(settings, host);
       }},
  };
}

TEST(RunFrame, AHostThatFailsAsARunFinishesFailsTheRun) {
  struct Case {
    const char* name;
    bool enable, finished, done;
    const char* error;
  };
  const Case kCases[] = {
      {"notebook", true, false, false, "host: notebook"},
      {"finished phase", false, true, false, "host: phase"},
      {"completion text", false, false, true, "host: status"},
  };
  for (const RunCase& run : Runs()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(run.name) + ", " + c.name);
      TempDir dir;
      FailingHost host;
      host.fail_enable = c.enable;
      host.fail_finished = c.finished;
      host.fail_done = c.done;
      try {
        run.run(dir, host, false);
        ADD_FAILURE() << "the host's failure passed for a finished run";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      // The steps are not taken a second time on the way out.
      EXPECT_LE(host.finished_phases, 1);
      EXPECT_EQ(host.LastStatus() == kDone, c.done);
    }
  }
}

TEST(RunFrame, AnErrorThatEndsARunLeavesAfterEveryEndStepWhateverTheHostDoes) {
  for (const RunCase& run : Runs()) {
    for (const bool host_fails : {false, true}) {
      SCOPED_TRACE(std::string(run.name) + (host_fails ? ", failing host" : ""));
      TempDir dir;
      FailingHost host;
      host.fail_enable = host.fail_finished = host.fail_done = host_fails;
      EXPECT_THROW(run.run(dir, host, true), Error);
      // Each step was taken, although the one before failed.
      EXPECT_TRUE(host.NotebookEnabled());
      EXPECT_EQ(host.finished_phases, 1);
      EXPECT_EQ(host.LastStatus(), kDone);
    }
  }
}

// Every event a run tells and every status text it shows, in order.
class EventHost : public RecordingHost {
 public:
  struct Entry {
    enum Kind { kPhase, kFound, kChosen, kFile, kStatus } kind = kStatus;
    RunPhase phase = RunPhase::kFinished;
    std::size_t a = 0, b = 0;        // found: count; file: index, total; chosen: files, needed
    std::string text;                // status: the text; chosen: the mask
    std::vector<std::string> paths;  // chosen: the listing
  };
  std::vector<Entry> log;

  void PhaseBegins(RunPhase phase) override { Add(Entry::kPhase).phase = phase; }
  void FilesFound(std::size_t count) override { Add(Entry::kFound).a = count; }
  void FilesChosen(const FoundFiles& files, const std::vector<bool>& needed,
                   std::string_view mask) override {
    Entry& e = Add(Entry::kChosen);
    e.a = files.Count();
    for (const bool b : needed) e.b += b;
    e.text = mask;
    e.paths = files.PathList();
  }
  void FileBegins(std::size_t index, std::size_t total) override {
    Entry& e = Add(Entry::kFile);
    e.a = index;
    e.b = total;
  }
  void ShowStatus(std::string_view text) override {
    RecordingHost::ShowStatus(text);
    Add(Entry::kStatus).text = text;
  }

 private:
  Entry& Add(Entry::Kind kind) {
    log.emplace_back();
    log.back().kind = kind;
    return log.back();
  }
};

std::string PhaseName(RunPhase phase) {
  switch (phase) {
    case RunPhase::kListing:
      return "listing";
    case RunPhase::kLoadingDatabases:
      return "loading";
    case RunPhase::kWorkingOnFiles:
      return "files";
    case RunPhase::kFinished:
      return "finished";
  }
  return "?";
}

// Reads the log as a listener would and checks that each text is what the events before it
// announced. Returns the phases in order, each kWorkingOnFiles with ":<files>/<needed>" of
// the files it was given, for the caller to compare.
std::vector<std::string> CheckedPhases(const EventHost& host) {
  using Entry = EventHost::Entry;
  std::vector<std::string> phases;
  std::optional<RunPhase> phase;
  std::size_t found = 0;
  std::vector<std::string> chosen;
  std::string prefix;
  bool turn = false;  // a file's turn was told and its text is still to come
  std::size_t file = 0, total = 0;
  for (const Entry& e : host.log) {
    switch (e.kind) {
      case Entry::kPhase:
        phase = e.phase;
        phases.push_back(PhaseName(e.phase));
        break;
      case Entry::kFound:
        EXPECT_EQ(phase, RunPhase::kListing);
        found = e.a;
        break;
      case Entry::kChosen:
        EXPECT_EQ(phase, RunPhase::kWorkingOnFiles);
        chosen = e.paths;
        prefix = e.text.empty() ? "" : "Ext- " + e.text + " ";
        phases.back() += ":" + std::to_string(e.a) + "/" + std::to_string(e.b);
        break;
      case Entry::kFile:
        EXPECT_EQ(phase, RunPhase::kWorkingOnFiles);
        turn = true;
        file = e.a;
        total = e.b;
        break;
      case Entry::kStatus:
        if (!phase) {
          ADD_FAILURE() << "a text before any phase: " << e.text;
          break;
        }
        switch (*phase) {
          case RunPhase::kListing:
            if (e.text.rfind("Scan =", 0) == 0) {
              EXPECT_EQ(e.text.rfind("Scan =" + std::to_string(found) + "  ", 0), 0u) << e.text;
            } else {
              EXPECT_EQ(e.text.rfind("dir ", 0), 0u) << e.text;
            }
            break;
          case RunPhase::kLoadingDatabases:
            EXPECT_EQ(e.text, kLoading);
            break;
          case RunPhase::kWorkingOnFiles:
            // Announced by its own file's turn, just before it.
            if (!turn || file >= chosen.size()) {
              ADD_FAILURE() << "a file text without its turn: " << e.text;
              break;
            }
            EXPECT_EQ(total, chosen.size());
            EXPECT_EQ(e.text, prefix + std::to_string(file + 1) + "/" + std::to_string(total) +
                                  " Работа с файлом " + chosen[file]);
            turn = false;
            break;
          case RunPhase::kFinished:
            EXPECT_EQ(e.text, kDone);
            break;
        }
        break;
    }
  }
  return phases;
}

TEST(RunEvents, EachStatusTextIsAnnouncedByItsPhaseAndTurn) {
  TempDir dir;
  dir.Write("in/a.bin", "abc");
  dir.Write("in/sub/b.bin", "123456789");
  dir.Write("in/sub/deeper/c.bin", "x");
  // Only "abc"'s length is recorded: one of three files is read.
  const std::string db = dir.Write("db.txt", "00891568578;000000000003;Abc\r\n");

  EventHost identify;
  IdentifySettings settings;
  settings.input_folder = dir / "in";
  settings.include_subfolders = true;
  settings.destination_root = dir / "lib";
  settings.database_files = {db};
  IdentifyFiles(settings, identify);
  EXPECT_EQ(CheckedPhases(identify),
            (std::vector<std::string>{"listing", "loading", "files:3/1", "finished"}));

  // The export lists and works through each root and mask in turn.
  EventHost exporting;
  ExportSettings export_settings;
  export_settings.output_path = dir / "out.txt";
  export_settings.mask_text = "*.bin;*.txt";
  export_settings.library_roots = {dir / "lib", dir / "in"};
  export_settings.old_databases = {db};
  ExportNewFiles(export_settings, exporting);
  EXPECT_EQ(CheckedPhases(exporting),
            (std::vector<std::string>{"loading", "listing", "files:1/1", "listing", "files:0/0",
                                      "listing", "files:2/2", "listing", "files:0/0", "finished"}));
}

}  // namespace
}  // namespace morvelin
