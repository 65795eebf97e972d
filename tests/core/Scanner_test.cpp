#include "core/Scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/StatusSink.h"
#include "platform/Error.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace morvelin {
namespace {

using test::TempDir;

class RecordingSink : public WalkSink {
 public:
  void ShowStatus(std::string_view text) override {
    texts.emplace_back(text);
    events.emplace_back(text);
  }
  void FolderUnreadable(std::string_view folder_text, int error_number) override {
    unreadable.push_back(Unreadable(folder_text, error_number));
    events.push_back("! " + unreadable.back());
  }
  // How a folder told as unreadable is recorded.
  static std::string Unreadable(std::string_view folder_text, int error_number) {
    return std::string(folder_text) + " " + std::strerror(error_number);
  }
  std::vector<std::string> texts;
  std::vector<std::string> unreadable;  // in the order told
  std::vector<std::string> events;      // texts and "! " + unreadable, as they came
};

// The names in the order the file system lists them, which is the order the scanner keeps.
std::vector<std::string> InListingOrder(const std::string& folder, std::vector<std::string> names) {
  std::vector<std::string> order;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return order;
  while (const dirent* d = ::readdir(dir)) order.emplace_back(d->d_name);
  ::closedir(dir);
  const auto position = [&](const std::string& name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return position(a) < position(b); });
  return names;
}

void Link(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

std::multiset<std::string> AsSet(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

std::size_t CountOf(const std::vector<std::string>& texts, std::string_view text) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

TEST(Scanner, WalksFilesFirstThenEachSubfolderDepthFirst) {
  // R holds a, b and S1, S2; S1 holds c and T (with d); S2 holds e.
  TempDir tmp;
  tmp.Write("R/a", "1");
  tmp.Write("R/b", "22");
  tmp.Write("R/S1/c", "333");
  tmp.Write("R/S1/T/d", "4444");
  tmp.Write("R/S2/e", "55555");
  const std::string root = tmp / "R/";

  std::vector<std::string> paths, statuses;
  const auto file = [&](const std::string& path) {
    paths.push_back(path);
    statuses.push_back("Scan =" + std::to_string(paths.size()) + "  " + path);
  };
  const auto dir = [&](const std::string& parent) { statuses.push_back("dir " + parent); };
  for (const auto& name : InListingOrder(root, {"a", "b"})) file(root + name);
  for (const auto& sub : InListingOrder(root, {"S1", "S2"})) {
    dir(root);
    if (sub == "S1") {
      file(root + "S1/c");
      dir(root + "S1/");
      file(root + "S1/T/d");
    } else {
      file(root + "S2/e");
    }
  }

  FoundFiles found;
  RecordingSink sink;
  ScanFiles(root, "*.*", found, sink);
  ScanSubfolders(root, "*.*", found, sink);
  EXPECT_EQ(found.PathList(), paths);
  EXPECT_EQ(sink.texts, statuses);

  // The lists grow in step: each size belongs to the path beside it.
  const std::map<std::string, std::string> sizes = {
      {root + "a", "000000000001"},    {root + "b", "000000000002"},
      {root + "S1/c", "000000000003"}, {root + "S1/T/d", "000000000004"},
      {root + "S2/e", "000000000005"},
  };
  ASSERT_EQ(found.Sizes.size(), found.Paths.size());
  for (std::size_t i = 0; i < found.Paths.size(); ++i)
    EXPECT_EQ(found.Sizes[i], sizes.at(found.Paths[i])) << found.Paths[i];

  // Walking the subfolders alone never lists the files of the folder it is given.
  FoundFiles below;
  RecordingSink quiet;
  ScanSubfolders(root, "*.*", below, quiet);
  EXPECT_EQ(AsSet(below.PathList()),
            (std::multiset<std::string>{root + "S1/c", root + "S1/T/d", root + "S2/e"}));
}

TEST(Scanner, PassesOverHiddenSystemAndDotFolders) {
  TempDir tmp;
  const std::string root = tmp / "R/";
  tmp.Write("R/plain.txt", "abc");
  tmp.Write("R/NoDot", "abcd");
  tmp.Write("R/.hidden", "x");
  tmp.Write("R/.git/config", "x");
  tmp.Write("R/.cache/sub/f", "x");
  tmp.Write("R/visible/x.txt", "xy");
  tmp.Write("elsewhere/x.txt", "xy");
  ASSERT_EQ(::mkfifo((root + "fifo").c_str(), 0644), 0);
  Link(root + "missing", root + "dangling");
  Link(root + "NoDot", root + "link_to_file");
  Link(tmp / "elsewhere", root + "link_to_dir");  // a folder outside the walked tree

  struct Case {
    std::string_view mask;
    std::multiset<std::string> paths;
  };
  const Case cases[] = {
      {"*.*",
       {root + "plain.txt", root + "NoDot", root + "link_to_file", root + "visible/x.txt",
        root + "link_to_dir/x.txt"}},
      {"*",
       {root + "plain.txt", root + "NoDot", root + "link_to_file", root + "visible/x.txt",
        root + "link_to_dir/x.txt"}},
      {"*.TXT", {root + "plain.txt", root + "visible/x.txt", root + "link_to_dir/x.txt"}},
      {".*", {}},
      {"fifo", {}},
      {"dangling", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    FoundFiles found;
    RecordingSink sink;
    ScanFiles(root, c.mask, found, sink);
    ScanSubfolders(root, c.mask, found, sink);
    EXPECT_EQ(AsSet(found.PathList()), c.paths);
    // Only visible and the link to it are entered, whatever the mask.
    EXPECT_EQ(CountOf(sink.texts, "dir " + root), 2u);
    EXPECT_EQ(sink.texts.size(), 2 + c.paths.size());
  }

  // A link to a file is listed with the length of its target.
  FoundFiles found;
  RecordingSink sink;
  ScanFiles(root, "link_to_file", found, sink);
  ASSERT_EQ(found.Sizes.size(), 1u);
  EXPECT_EQ(found.Sizes[0], "000000000004");
}

TEST(Scanner, SizeTextsComeFromTheListing) {
  TempDir tmp;
  const std::string root = tmp / "R/";
  tmp.Write("R/empty", "");
  // A sparse file beyond 32 bits costs no disk space.
  const std::string big = tmp.Write("R/big", "");
  ASSERT_EQ(::truncate(big.c_str(), 5000000000LL), 0);

  FoundFiles found;
  RecordingSink sink;
  ScanFiles(root, "*.*", found, sink);
  std::map<std::string, std::string> sizes;
  for (std::size_t i = 0; i < found.Paths.size(); ++i) sizes[found.Paths[i]] = found.Sizes[i];
  EXPECT_EQ(sizes, (std::map<std::string, std::string>{{root + "empty", "000000000000"},
                                                       {root + "big", "005000000000"}}));
}

TEST(Scanner, KeepsTheFolderTextExactlyAsPassed) {
  TempDir tmp;
  tmp.Write("R/a", "1");
  tmp.Write("R/S/b", "2");
  const std::string root = tmp / "R//";

  FoundFiles found;
  RecordingSink sink;
  ScanFiles(root, "*.*", found, sink);
  ScanSubfolders(root, "*.*", found, sink);
  EXPECT_EQ(found.PathList(), (std::vector<std::string>{root + "a", root + "S/b"}));
  EXPECT_EQ(sink.texts, (std::vector<std::string>{"Scan =1  " + root + "a", "dir " + root,
                                                  "Scan =2  " + root + "S/b"}));
  for (const auto& path : found.Paths) EXPECT_EQ(path.compare(0, root.size(), root), 0);
}

TEST(Scanner, ScanningTwiceWithoutClearingListsTwiceAndCountsOn) {
  TempDir tmp;
  tmp.Write("R/a", "1");
  const std::string root = tmp / "R/";

  FoundFiles found;
  RecordingSink sink;
  ScanFiles(root, "*.*", found, sink);
  ScanFiles(root, "A", found, sink);
  EXPECT_EQ(found.PathList(), (std::vector<std::string>{root + "a", root + "a"}));
  EXPECT_EQ(found.SizeList(), (std::vector<std::string>{"000000000001", "000000000001"}));
  EXPECT_EQ(sink.texts,
            (std::vector<std::string>{"Scan =1  " + root + "a", "Scan =2  " + root + "a"}));
}

TEST(Scanner, EmptyMaskFindsNothingButWalksEverySubfolder) {
  TempDir tmp;
  tmp.Write("R/a", "1");
  tmp.Write("R/S1/b", "1");
  tmp.Write("R/S1/T/c", "1");
  tmp.Write("R/S2/d", "1");
  const std::string root = tmp / "R/";

  FoundFiles found;
  RecordingSink sink;
  ScanFiles(root, "", found, sink);
  ScanSubfolders(root, "", found, sink);
  EXPECT_EQ(found.Count(), 0u);
  EXPECT_EQ(AsSet(sink.texts),
            (std::multiset<std::string>{"dir " + root, "dir " + root, "dir " + root + "S1/"}));
}

// A start that cannot be listed adds nothing and shows nothing, but is told by each walk, with
// the system's reason.
TEST(Scanner, AFolderThatCannotBeListedAddsNothingAndIsTold) {
  TempDir tmp;
  const std::string file = tmp.Write("file", "1");
  for (const auto& [folder_text, error] :
       {std::pair{tmp / "missing/", ENOENT}, std::pair{file + "/", ENOTDIR}}) {
    SCOPED_TRACE(folder_text);
    FoundFiles found;
    RecordingSink sink;
    ScanFiles(folder_text, "*.*", found, sink);
    ScanSubfolders(folder_text, "*.*", found, sink);
    EXPECT_EQ(found.Count(), 0u);
    EXPECT_TRUE(sink.texts.empty());
    const std::string told = RecordingSink::Unreadable(folder_text, error);
    EXPECT_EQ(sink.unreadable, (std::vector<std::string>{told, told}));
  }
}

TEST(Scanner, LinksBackUpAndLinkCyclesEnd) {
  TempDir tmp;
  const std::string root = tmp / "R/";
  tmp.Write("R/a/f", "1");
  Link("..", root + "a/up");  // the walk's own start
  Link(".", root + "a/self");
  tmp.Write("R/p/pf", "1");
  tmp.Write("R/q/qf", "1");
  Link("../q", root + "p/to_q");  // p and q lead into each other
  Link("../p", root + "q/to_p");

  FoundFiles found;
  RecordingSink sink;
  ScanFiles(root, "*.*", found, sink);
  ScanSubfolders(root, "*.*", found, sink);
  // A link is followed like a folder, but no folder is entered twice in one walk: whichever
  // of p and q comes first is entered, the other by way of its link, and each file is listed
  // once.
  std::multiset<std::string> names;
  for (const std::string& path : found.Paths) names.insert(path.substr(path.rfind('/') + 1));
  EXPECT_EQ(names, (std::multiset<std::string>{"f", "pf", "qf"}));
  const bool p_first = AsSet(found.PathList()).count(root + "p/pf") == 1;
  const std::multiset<std::string> expected =
      p_first ? std::multiset<std::string>{root + "a/f", root + "p/pf", root + "p/to_q/qf"}
              : std::multiset<std::string>{root + "a/f", root + "q/qf", root + "q/to_p/pf"};
  EXPECT_EQ(AsSet(found.PathList()), expected);
  EXPECT_EQ(AsSet(sink.texts).count("dir " + root + "p/to_q/"), 0u);
  EXPECT_EQ(AsSet(sink.texts).count("dir " + root + "q/to_p/"), 0u);
  EXPECT_EQ(CountOf(sink.texts, "dir " + root + "a/"), 0u);
}

// What a walk of a folder found and showed; ran is false when it could not be made.
struct WalkResult {
  bool ran = false;
  std::vector<std::string> paths, statuses;
  std::string error;  // the text of the Error that ended the walk, "" when it finished
  std::vector<std::string> unreadable, events;  // as RecordingSink records them
};

// Walks root (ScanFiles, then ScanSubfolders with helpers) in a forked child once prepare has
// set the child up and returned true. The child sends its results back one a line.
WalkResult WalkInChild(const std::function<bool()>& prepare, const std::string& root,
                       unsigned helpers = 0) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = test::ForkFlushed();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return {};
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    if (prepare()) {
      FoundFiles found;
      RecordingSink sink;
      out = "ran\n";
      try {
        ScanFiles(root, "*.*", found, sink);
        ScanSubfolders(root, "*.*", found, sink, helpers);
      } catch (const Error& e) {
        // Whatever prepare holds open is freed before the exception is looked at: UBSan's
        // check of the virtual call tests memory through a pipe of its own.
        ::close_range(static_cast<unsigned>(pipe_fds[1]) + 1, ~0u, 0);
        out += "E" + std::string(e.what()) + "\n";
      }
      for (const auto& p : found.Paths) out += "P" + p + "\n";
      for (const auto& s : sink.texts) out += "S" + s + "\n";
      for (const auto& u : sink.unreadable) out += "U" + u + "\n";
      for (const auto& e : sink.events) out += "V" + e + "\n";
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(pipe_fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  (void)test::Reap(child);

  WalkResult result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line == "ran") result.ran = true;
    if (line.starts_with("E")) result.error = line.substr(1);
    if (line.starts_with("P")) result.paths.push_back(line.substr(1));
    if (line.starts_with("S")) result.statuses.push_back(line.substr(1));
    if (line.starts_with("U")) result.unreadable.push_back(line.substr(1));
    if (line.starts_with("V")) result.events.push_back(line.substr(1));
  }
  return result;
}

// Root lists every folder whatever its mode, so the child drops to uid/gid first.
WalkResult WalkAs(uid_t uid, gid_t gid, const std::string& root, unsigned helpers = 0) {
  return WalkInChild(
      [&] { return test::DropPrivileges(uid, gid) && ::access(root.c_str(), R_OK | X_OK) == 0; },
      root, helpers);
}

bool LimitDescriptors(rlim_t count) {
  const rlimit limit{count, count};
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Every folder the walk reaches is read or told, with its reason, once, and the walk goes on
// with its siblings: one nobody may list (EACCES), one that may be listed but not searched
// (its names show, but not what they are), one behind a chain of links too long to follow
// (ELOOP), on ext4 and tmpfs, with and without helpers. A folder below a path longer than
// PATH_MAX is read like any other. As root only the link chain is told; as nobody all.
TEST(Scanner, EveryFolderItCannotReadIsToldOnceAndItsSiblingsAreWalked) {
  for (const char* base : {"", "/dev/shm"}) {
    TempDir tmp(base);
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
    const std::string root = tmp / "R/";
    tmp.Write("R/top", "1");
    tmp.Write("R/S1/a", "1");
    tmp.Write("R/locked/b", "1");
    tmp.Write("R/locked/deeper/c", "1");
    tmp.Write("R/unsearchable/e", "1");
    tmp.Write("R/unsearchable/inner/f", "1");
    tmp.Write("R/S3/d", "1");
    tmp.Write("R/links/g", "1");
    Link("locked", root + "to_locked");  // the same folder a second way: told once
    // links/far leads through 45 links (the kernel follows 40) to a real folder.
    const std::string target = tmp.MakeDir("target");
    tmp.Write("target/h", "1");
    Link(target, tmp / "chain0");
    for (int i = 1; i < 45; ++i)
      Link(tmp / ("chain" + std::to_string(i - 1)), tmp / ("chain" + std::to_string(i)));
    Link(tmp / "chain44", root + "links/far");
    const std::string deep = tmp.MakeDeepDir(5000) + "/";
    test::WriteFile(deep + "far.txt", "12345");
    const std::string deep_root = tmp.Path() + "/" + deep.substr(tmp.Path().size() + 1, 200) + "/";
    ASSERT_EQ(::chmod((root + "locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod((root + "unsearchable").c_str(), 0444), 0);
    // The walk enters the locked folder by whichever of its two names comes first.
    const std::string locked = root + InListingOrder(root, {"locked", "to_locked"}).front() + "/";

    const bool root_user = ::geteuid() == 0;
    for (const bool privileged : {true, false}) {
      if (privileged && !root_user) continue;
      for (const unsigned helpers : {0u, 4u}) {
        SCOPED_TRACE(std::string(base) + (privileged ? " as root, " : " unprivileged, ") +
                     std::to_string(helpers) + " helpers");
        const WalkResult result = privileged || !root_user
                                      ? WalkInChild([] { return true; }, root, helpers)
                                      : WalkAs(test::kNobody, test::kNobody, root, helpers);
        if (!result.ran) GTEST_SKIP() << "cannot walk " << root << " as an unprivileged user";
        std::multiset<std::string> paths{root + "top", root + "S1/a", root + "S3/d",
                                         root + "links/g"};
        std::multiset<std::string> told{RecordingSink::Unreadable(root + "links/", ELOOP)};
        if (privileged) {
          paths.insert({locked + "b", locked + "deeper/c", root + "unsearchable/e",
                        root + "unsearchable/inner/f"});
        } else {
          told.insert({RecordingSink::Unreadable(locked, EACCES),
                       RecordingSink::Unreadable(root + "unsearchable/", EACCES),
                       RecordingSink::Unreadable(root + "unsearchable/inner/", EACCES)});
        }
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(AsSet(result.paths), paths);
        EXPECT_EQ(AsSet(result.unreadable), told);
        // A folder that cannot be opened is told right after its own dir text; one read in
        // part after its files, before anything below it.
        for (std::size_t i = 0; i < result.events.size(); ++i) {
          const std::string& e = result.events[i];
          if (!e.starts_with("! ")) continue;
          const std::string folder = e.substr(2, e.rfind('/') - 1);
          ASSERT_GT(i, 0u);
          const std::string& before = result.events[i - 1];
          EXPECT_TRUE(before.starts_with("dir ") || before.find(folder) != std::string::npos)
              << e << " after " << before;
        }
        // S1, the locked folder once, unsearchable, S3, links.
        EXPECT_EQ(CountOf(result.statuses, "dir " + root), 5u);
      }
    }
    // The deep folder's file is found whole, as root or not.
    FoundFiles found;
    RecordingSink sink;
    ScanSubfolders(deep_root, "*.*", found, sink);
    EXPECT_EQ(found.PathList(), std::vector<std::string>{deep + "far.txt"});
    EXPECT_EQ(found.SizeList(), std::vector<std::string>{"000000000005"});
    EXPECT_TRUE(sink.unreadable.empty());
    ::chmod((root + "locked").c_str(), 0755);
    ::chmod((root + "unsearchable").c_str(), 0755);
  }
}

TEST(Scanner, ATreeFarDeeperThanTheDescriptorLimitIsWalkedWholeInOrder) {
  // A chain of kDepth folders L, each holding a file f and beside the chain's next folder a
  // folder S with a file s; the walk may hold only 16 descriptors.
  constexpr int kDepth = 300;
  TempDir tmp;
  std::string rel = "R/";
  for (int i = 0; i < kDepth; ++i) {
    tmp.Write(rel + "f", std::to_string(i));
    tmp.Write(rel + "S/s", "s");
    rel += "L/";
  }
  const std::string root = tmp / "R/";

  std::vector<std::string> paths, statuses;
  const auto file = [&](const std::string& path) {
    paths.push_back(path);
    statuses.push_back("Scan =" + std::to_string(paths.size()) + "  " + path);
  };
  // Files first, then each subfolder depth first in listing order, "dir <parent>" as each
  // is entered. Written out as a loop over the chain, so that it holds for any depth.
  std::vector<std::string> after_chain;  // the S folders whose turn comes once L is done
  std::string folder = root;
  for (int i = 0; i < kDepth; ++i) {
    file(folder + "f");
    const bool last = i == kDepth - 1;
    const auto order = InListingOrder(
        folder, last ? std::vector<std::string>{"S"} : std::vector<std::string>{"L", "S"});
    if (order.front() == "S") {
      statuses.push_back("dir " + folder);
      file(folder + "S/s");
    } else {
      after_chain.push_back(folder);
    }
    if (!last) statuses.push_back("dir " + folder);
    folder += "L/";
  }
  // Back up the chain: each folder whose S comes after L is finished on the way up.
  for (auto it = after_chain.rbegin(); it != after_chain.rend(); ++it) {
    statuses.push_back("dir " + *it);
    file(*it + "S/s");
  }

  const WalkResult result = WalkInChild([] { return LimitDescriptors(16); }, root);
  ASSERT_TRUE(result.ran);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.paths.size(), 2u * kDepth);
  EXPECT_EQ(result.paths, paths);
  EXPECT_EQ(result.statuses, statuses);
}

// ---- Helpers listing ahead of the walk ----------------------------------------------------

// A tree with what the walk must get right in its order: many folders at several depths,
// hidden files and dot folders, files the mask leaves out, a FIFO, a dangling link, a link
// back up, two folders linking into each other and one folder reached by two links.
std::string MakeBusyTree(const TempDir& tmp) {
  const std::string root = tmp / "R/";
  for (int i = 0; i < 12; ++i) {
    const std::string top = "R/t" + std::to_string(i) + "/";
    tmp.Write(top + "a.bin", std::string(static_cast<std::size_t>(i) + 1, 'a'));
    tmp.Write(top + "skip.txt", "x");
    for (int j = 0; j < 4; ++j) {
      const std::string mid = top + "m" + std::to_string(j) + "/";
      tmp.Write(mid + "b" + std::to_string(j) + ".bin", "bb");
      tmp.Write(mid + "deep/c.bin", std::string(static_cast<std::size_t>(j) + 3, 'c'));
    }
  }
  tmp.Write("R/.hidden.bin", "h");
  tmp.Write("R/.git/inside.bin", "g");
  tmp.Write("R/t0/.secret/s.bin", "s");
  EXPECT_EQ(::mkfifo((root + "t1/pipe.bin").c_str(), 0600), 0);
  Link("nowhere", root + "t2/dangling.bin");
  Link("..", root + "t3/up");
  tmp.Write("R/p/pf.bin", "p");
  tmp.Write("R/q/qf.bin", "q");
  Link("../q", root + "p/to_q");
  Link("../p", root + "q/to_p");
  Link("t5", root + "t5_again");
  Link("../t5", root + "t4/t5_too");
  return root;
}

// Whatever the helpers read first, the walk finds, shows and orders exactly what it does on
// its own. Each count runs several times, so that helpers finish in different orders.
TEST(Scanner, HelpersListingAheadChangeNothingFoundShownOrItsOrder) {
  TempDir tmp;
  const std::string root = MakeBusyTree(tmp);
  FoundFiles alone;
  RecordingSink alone_sink;
  ScanSubfolders(root, "*.bin", alone, alone_sink);
  ASSERT_GT(alone.Count(), 100u);
  for (const unsigned helpers : {1u, 2u, 3u, 8u}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::to_string(helpers) + " helpers, round " + std::to_string(round));
      FoundFiles found;
      RecordingSink sink;
      ScanSubfolders(root, "*.bin", found, sink, helpers);
      EXPECT_EQ(found.PathList(), alone.PathList());
      EXPECT_EQ(found.SizeList(), alone.SizeList());
      EXPECT_EQ(sink.texts, alone_sink.texts);
    }
  }
}

// Helpers hold a descriptor each: a deep tree walked with 16 descriptors comes out whole and in
// the same order with four of them as without.
TEST(Scanner, WithHelpersADeepTreeIsWalkedWholeWithinTheDescriptorLimit) {
  TempDir tmp;
  std::string rel = "R/";
  for (int i = 0; i < 200; ++i) {
    tmp.Write(rel + "f", std::to_string(i));
    for (const char* side : {"S/s", "T/t", "U/deeper/u"}) tmp.Write(rel + side, "s");
    rel += "L/";
  }
  const std::string root = tmp / "R/";
  const auto limited = [] { return LimitDescriptors(16); };
  const WalkResult alone = WalkInChild(limited, root);
  const WalkResult helped = WalkInChild(limited, root, 4);
  ASSERT_TRUE(alone.ran);
  ASSERT_TRUE(helped.ran);
  EXPECT_EQ(alone.error, "");
  EXPECT_EQ(helped.error, "");
  EXPECT_EQ(alone.paths.size(), 4u * 200u);
  EXPECT_EQ(helped.paths, alone.paths);
  EXPECT_EQ(helped.statuses, alone.statuses);
}

TEST(Scanner, OutOfDescriptorsEndsTheWalkWithAnErrorNamingTheFolder) {
  TempDir tmp;
  tmp.Write("R/a", "1");
  tmp.Write("R/S/b", "1");
  const std::string root = tmp / "R/";
  // Every slot taken before the walk starts: its first folder cannot be opened.
  const WalkResult result = WalkInChild(
      [] {
        if (!LimitDescriptors(32)) return false;
        while (::dup(2) >= 0) {
        }
        return errno == EMFILE;
      },
      root);
  ASSERT_TRUE(result.ran);
  EXPECT_EQ(result.error, std::string(kCannotOpen) + " \"" + root + "\": " + std::strerror(EMFILE));
  EXPECT_TRUE(result.paths.empty());
  EXPECT_TRUE(result.statuses.empty());
}

}  // namespace
}  // namespace morvelin
