#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runs/frame/RunHost.h"

namespace morvelin::test {

// A RunHost that records what a run shows and answers the chooser from a script.
class RecordingHost : public RunHost {
 public:
  // One thing the run did, in order, for tests that check the sequence of events.
  struct Event {
    enum Kind { kStatus, kMessage, kNotebook, kChooserShown, kUnreadable, kRefused } kind;
    // status or message text; "on"/"off" for the notebook; the file path; the folder left out
    std::string text;
  };

  // What the chooser does at its next showing: an entry index to choose (Ok on it), or -1
  // (closed by the close box). Unscripted showings answer -1.
  void ScriptChoice(int choice) { script_.push_back(choice); }
  // When false, statuses are not recorded (benchmarks).
  bool record_statuses = true;

  void SetNotebookEnabled(bool enabled) override;
  void ShowStatus(std::string_view text) override;
  void ShowMessage(std::string_view text) override;
  void ChooserClear() override;
  void ChooserSetFilePath(std::string_view path) override;
  void ChooserAdd(std::string_view name, int tag) override;
  int ChooserCount() const override { return static_cast<int>(entries_.size()); }
  void ChooserShowModal() override;
  int ChooserChoice() const override { return choice_; }
  int ChooserTag(int entry) const override { return entries_.at(entry).second; }
  void FolderUnreadable(std::string_view folder, int error_number) override;
  void NameRefused(std::string_view folder, std::string_view why) override;

  std::vector<std::string> Statuses() const;
  std::vector<std::string> Messages() const;
  const std::vector<Event>& Events() const { return events_; }
  bool NotebookEnabled() const { return notebook_enabled_; }
  // Each showing of the chooser: its file path and the names offered (native text).
  struct Showing {
    std::string file_path;
    std::vector<std::string> names;
  };
  const std::vector<Showing>& Showings() const { return showings_; }
  const std::string& LastStatus() const { return last_status_; }
  // The folders told as left out, in order: with their errno, with their why.
  const std::vector<std::pair<std::string, int>>& Unreadable() const { return unreadable_; }
  const std::vector<std::pair<std::string, std::string>>& Refused() const { return refused_; }

 private:
  std::vector<Event> events_;
  bool notebook_enabled_ = true;
  std::string last_status_;
  std::string file_path_;
  std::vector<std::pair<std::string, int>> entries_;
  std::deque<int> script_;
  int choice_ = -1;
  std::vector<Showing> showings_;
  std::vector<std::pair<std::string, int>> unreadable_;
  std::vector<std::pair<std::string, std::string>> refused_;
};

}  // namespace morvelin::test
