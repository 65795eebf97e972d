// Symbolic links that lead back up the input tree or round in a cycle: the walk ends, and
// the runs handle each file once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/Scanner.h"
#include "runs/export/Export.h"
#include "runs/identify/IdentifyFiles.h"
#include "support/FileTrees.h"
#include "support/RecordingHost.h"
#include "support/ReferenceCrc.h"
#include "support/Tally.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::DigestOf;
using test::RecordingHost;
using test::TempDir;

struct File {
  std::string rel;  // below in/
  std::string content;
  std::string name;  // its record's name (cp1251, ASCII here)
};

class Observer : public IdentifyObserver {
 public:
  void Listed(const FoundFiles& files) override { listed = files.PathList(); }
  void Identified(std::size_t, const std::string& source, const std::string&, PlaceOutcome outcome,
                  const std::string&) override {
    identified.push_back(source);
    outcomes.push_back(outcome);
  }
  std::vector<std::string> listed, identified;
  std::vector<PlaceOutcome> outcomes;
};

struct LinkTree {
  TempDir dir;
  std::vector<File> files;
  std::string db;

  explicit LinkTree(std::vector<File> with) : files(std::move(with)) {
    std::string text = "// links\r\n";
    for (const File& f : files) {
      dir.Write("in/" + f.rel, f.content);
      text += test::DbLine(f.content, f.name);
    }
    db = dir.Write("db.txt", text);
  }
  // Each link: its place below in/, and what it points to.
  void Link(const std::vector<std::pair<std::string, std::string>>& links) const {
    for (const auto& [at, to] : links) {
      dir.MakeDir("in/" + at.substr(0, at.rfind('/')));
      EXPECT_EQ(::symlink(to.c_str(), (dir / ("in/" + at)).c_str()), 0) << at;
    }
  }
  IdentifySettings Settings() const {
    IdentifySettings s;
    s.input_folder = dir / "in";
    s.include_subfolders = true;
    s.database_files = {db};
    s.destination_root = dir / "lib";
    return s;
  }
};

// Each file is identified once and moved once, to its record's folder; none is left, none
// is twice anywhere; the run finishes without an error.
void ExpectIdentifiedOnce(LinkTree& t, test::Tally& tally) {
  RecordingHost host;
  host.record_statuses = false;
  Observer observer;
  tally.faults += 1;
  ASSERT_NO_THROW(IdentifyFiles(t.Settings(), host, {nullptr, &observer, false}));
  EXPECT_TRUE(host.Messages().empty()) << host.Messages().front();
  // A folder passed over because the walk has been there is no folder left out.
  EXPECT_TRUE(host.Unreadable().empty()) << host.Unreadable().front().first;
  EXPECT_EQ(observer.identified.size(), t.files.size());
  EXPECT_TRUE(std::all_of(observer.outcomes.begin(), observer.outcomes.end(),
                          [](PlaceOutcome o) { return o == PlaceOutcome::kMoved; }));
  for (const File& f : t.files) {
    SCOPED_TRACE(f.rel);
    const std::string file_name = f.rel.substr(f.rel.rfind('/') + 1);
    const int where =
        test::ExpectOnceAt(tally, DigestOf(f.content),
                           {t.dir / ("in/" + f.rel), t.dir / ("lib/" + f.name + "/" + file_name)});
    EXPECT_EQ(where, 1);
  }
  // Nothing but the placed files below the destination.
  EXPECT_EQ(test::FileTree(t.dir / "lib").size(), t.files.size());
}

// The body of the export: each file's line once, named by the folder it lies in.
std::vector<std::string> ExportLines(const LinkTree& t, bool only_new) {
  TempDir out_dir;  // outside the walked trees
  ExportSettings settings;
  settings.output_path = out_dir / "out.txt";
  settings.mask_text = "*.*";
  settings.library_roots = {t.dir / "in"};
  RecordingHost host;
  host.record_statuses = false;
  EXPECT_NO_THROW(only_new ? ExportNewFiles(settings, host) : ExportAllFiles(settings, host));
  EXPECT_TRUE(host.Unreadable().empty()) << host.Unreadable().front().first;
  const std::string db = test::ReadFileBytes(settings.output_path);
  std::vector<std::string> lines;
  for (std::size_t at = db.find("\r\n") + 2; at < db.size();) {
    const std::size_t end = db.find("\r\n", at);
    lines.push_back(db.substr(at, end + 2 - at));
    at = end + 2;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> ExpectedLines(const std::vector<File>& files) {
  std::vector<std::string> lines;
  for (const File& f : files) {
    std::string folder =
        f.rel.find('/') == std::string::npos ? "" : f.rel.substr(0, f.rel.rfind('/'));
    std::replace(folder.begin(), folder.end(), '/', '\\');
    lines.push_back(test::DbLine(f.content, folder));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Links to the folder itself, to folders above it up to the input folder, and to the
// input folder by its absolute path: none of them is walked again.
std::vector<std::pair<std::string, std::string>> UpLinks(const TempDir& dir) {
  return {{"a/b/self", "."},
          {"a/b/up", ".."},
          {"a/b/top", "../.."},
          {"a/back", ".."},
          {"a/b/c/absolute", dir / "in"},
          {"a/b/c/again", "../../b"}};
}

const std::vector<File> kUpFiles = {
    {"top.pdf", "at the top of the input", "Top"},
    {"a/one.pdf", "one level down", "One"},
    {"a/b/two.pdf", "two levels down", "Two"},
    {"a/b/c/three.pdf", "three levels down", "Three"},
};

TEST(LinkLoops, LinksBackUpTheTreeAreNotWalkedAgain) {
  test::Tally tally;
  {
    SCOPED_TRACE("identify");
    LinkTree t(kUpFiles);
    t.Link(UpLinks(t.dir));
    ExpectIdentifiedOnce(t, tally);
  }
  for (const bool only_new : {false, true}) {
    SCOPED_TRACE(only_new ? "ExportNewFiles" : "ExportAllFiles");
    LinkTree t(kUpFiles);
    t.Link(UpLinks(t.dir));
    ++tally.faults;
    EXPECT_EQ(ExportLines(t, only_new), ExpectedLines(kUpFiles));
    for (const File& f : kUpFiles)
      test::ExpectOnceAt(tally, DigestOf(f.content), {t.dir / ("in/" + f.rel)});
  }
}

// Three sibling folders; the tests link the first two to each other.
const std::vector<File> kCycleFiles = {
    {"c/in-c.pdf", "lies in c", "InC"},
    {"d/in-d.pdf", "lies in d", "InD"},
    {"e/in-e.pdf", "lies in e, after the cycle", "InE"},
};

const std::vector<std::pair<std::string, std::string>> kCycleLinks = {{"c/x", "../d"},
                                                                      {"d/y", "../c"}};

// What holds however the walk treats the cycle: the runs end, and every file is once in
// the tree, intact, at its source or at its record's place.
TEST(LinkLoops, ACycleBetweenSiblingFoldersEndsAndLosesNothing) {
  test::Tally tally;
  {
    SCOPED_TRACE("identify");
    LinkTree t(kCycleFiles);
    t.Link(kCycleLinks);
    RecordingHost host;
    host.record_statuses = false;
    ++tally.faults;
    try {
      IdentifyFiles(t.Settings(), host);
    } catch (const std::exception& e) {
      // Allowed to end early here; not to lose or double anything.
      std::cout << "identify ended with: " << e.what() << std::endl;
    }
    EXPECT_TRUE(host.NotebookEnabled());
    for (const File& f : t.files) {
      SCOPED_TRACE(f.rel);
      const std::string file_name = f.rel.substr(f.rel.rfind('/') + 1);
      test::ExpectOnceAt(tally, DigestOf(f.content),
                         {t.dir / ("in/" + f.rel), t.dir / ("lib/" + f.name + "/" + file_name)});
    }
  }
  for (const bool only_new : {false, true}) {
    SCOPED_TRACE(only_new ? "ExportNewFiles" : "ExportAllFiles");
    LinkTree t(kCycleFiles);
    t.Link(kCycleLinks);
    ++tally.faults;
    const std::vector<std::string> expected = ExpectedLines(kCycleFiles);
    for (const std::string& line : ExportLines(t, only_new)) {
      // Each line records one of the files, under some folder of the walk.
      const std::string key = line.substr(0, 25);
      EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const std::string& e) {
        return e.compare(0, 25, key) == 0;
      })) << line;
    }
    for (const File& f : kCycleFiles)
      test::ExpectOnceAt(tally, DigestOf(f.content), {t.dir / ("in/" + f.rel)});
  }
}

// Two sibling folders that link to each other: c/x leads to d and d/y back to c. The walk
// enters every folder once, by the first way it reaches it, so each file is listed once: the
// identification run moves each file once and finishes, and the export writes each file
// once, named by the folder it lies in or by the link the walk came through.
TEST(LinkLoops, ACycleBetweenSiblingFoldersListsEachFileOnce) {
  test::Tally tally;
  {
    SCOPED_TRACE("identify");
    LinkTree t(kCycleFiles);
    t.Link(kCycleLinks);
    ExpectIdentifiedOnce(t, tally);
  }
  const std::map<std::string, std::vector<std::string>> kWaysIn = {
      {"lies in c", {"c", "d\\y"}},
      {"lies in d", {"d", "c\\x"}},
      {"lies in e, after the cycle", {"e"}}};
  for (const bool only_new : {false, true}) {
    SCOPED_TRACE(only_new ? "ExportNewFiles" : "ExportAllFiles");
    LinkTree t(kCycleFiles);
    t.Link(kCycleLinks);
    ++tally.faults;
    const std::vector<std::string> lines = ExportLines(t, only_new);
    ASSERT_EQ(lines.size(), kCycleFiles.size());
    for (const File& f : kCycleFiles) {
      SCOPED_TRACE(f.rel);
      const std::string key = test::DbLine(f.content, "").substr(0, 25);
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.compare(0, 25, key) == 0;
      });
      ASSERT_NE(line, lines.end());
      const std::string name = line->substr(25, line->size() - 27);
      const std::vector<std::string>& ways = kWaysIn.at(f.content);
      EXPECT_NE(std::find(ways.begin(), ways.end(), name), ways.end()) << name;
    }
  }
}

// A chain of links longer than the system follows (40), or a link to itself, hides what it
// leads to: the folder holding it is named with ELOOP by the identification run's listing and
// by the export, which still list everything else.
TEST(LinkLoops, ALinkTooDeepToFollowIsNamedWithItsReason) {
  test::Tally tally;
  LinkTree t(kUpFiles);
  const std::string target = t.dir.MakeDir("far/target");
  t.dir.Write("far/target/beyond.pdf", "behind 45 links");
  ASSERT_EQ(::symlink(target.c_str(), (t.dir / "far/l0").c_str()), 0);
  for (int i = 1; i < 45; ++i) {
    const std::string from = t.dir / ("far/l" + std::to_string(i - 1));
    ASSERT_EQ(::symlink(from.c_str(), (t.dir / ("far/l" + std::to_string(i))).c_str()), 0);
  }
  // A hidden one hides nothing: no walk lists it.
  t.Link({{"a/b/chain", t.dir / "far/l44"}, {"a/self", "self"}, {"a/b/c/.self", ".self"}});
  const std::vector<std::pair<std::string, int>> told = {{t.dir / "in/a", ELOOP},
                                                         {t.dir / "in/a/b", ELOOP}};
  const auto sorted = [](std::vector<std::pair<std::string, int>> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  {
    SCOPED_TRACE("identify");
    RecordingHost host;
    host.record_statuses = false;
    ++tally.faults;
    ASSERT_NO_THROW(IdentifyFiles(t.Settings(), host));
    EXPECT_EQ(sorted(host.Unreadable()), told);
  }
  for (const bool only_new : {false, true}) {
    SCOPED_TRACE(only_new ? "ExportNewFiles" : "ExportAllFiles");
    LinkTree fresh(kUpFiles);
    ASSERT_EQ(::symlink(target.c_str(), (fresh.dir / "l0").c_str()), 0);
    for (int i = 1; i < 45; ++i) {
      const std::string from = fresh.dir / ("l" + std::to_string(i - 1));
      ASSERT_EQ(::symlink(from.c_str(), (fresh.dir / ("l" + std::to_string(i))).c_str()), 0);
    }
    fresh.Link({{"a/b/chain", fresh.dir / "l44"}, {"a/self", "self"}, {"a/b/c/.self", ".self"}});
    TempDir out_dir;
    ExportSettings settings{out_dir / "out.txt", "*.*", {fresh.dir / "in"}, {}};
    RecordingHost host;
    host.record_statuses = false;
    ++tally.faults;
    ASSERT_NO_THROW(only_new ? ExportNewFiles(settings, host) : ExportAllFiles(settings, host));
    EXPECT_EQ(sorted(host.Unreadable()),
              (std::vector<std::pair<std::string, int>>{{fresh.dir / "in/a", ELOOP},
                                                        {fresh.dir / "in/a/b", ELOOP}}));
    std::vector<std::string> lines = test::RecordLines(test::ReadFileBytes(settings.output_path));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, ExpectedLines(kUpFiles));
  }
}

}  // namespace
}  // namespace morvelin
