#include "support/RecordingHost.h"

namespace morvelin::test {

void RecordingHost::SetNotebookEnabled(bool enabled) {
  notebook_enabled_ = enabled;
  events_.push_back({Event::kNotebook, enabled ? "on" : "off"});
}

void RecordingHost::ShowStatus(std::string_view text) {
  last_status_.assign(text);
  if (record_statuses) events_.push_back({Event::kStatus, std::string(text)});
}

void RecordingHost::ShowMessage(std::string_view text) {
  events_.push_back({Event::kMessage, std::string(text)});
}

void RecordingHost::FolderUnreadable(std::string_view folder, int error_number) {
  unreadable_.emplace_back(std::string(folder), error_number);
  events_.push_back({Event::kUnreadable, std::string(folder)});
}

void RecordingHost::NameRefused(std::string_view folder, std::string_view why) {
  refused_.emplace_back(std::string(folder), std::string(why));
  events_.push_back({Event::kRefused, std::string(folder)});
}

void RecordingHost::ChooserClear() { entries_.clear(); }

void RecordingHost::ChooserSetFilePath(std::string_view path) { file_path_.assign(path); }

void RecordingHost::ChooserAdd(std::string_view name, int tag) {
  entries_.emplace_back(std::string(name), tag);
}

void RecordingHost::ChooserShowModal() {
  Showing showing{file_path_, {}};
  for (const auto& entry : entries_) showing.names.push_back(entry.first);
  showings_.push_back(std::move(showing));
  events_.push_back({Event::kChooserShown, file_path_});
  // Showing the window resets the choice, as the real chooser's activation does.
  choice_ = -1;
  if (!script_.empty()) {
    choice_ = script_.front();
    script_.pop_front();
  }
}

std::vector<std::string> RecordingHost::Statuses() const {
  std::vector<std::string> out;
  for (const Event& e : events_)
    if (e.kind == Event::kStatus) out.push_back(e.text);
  return out;
}

std::vector<std::string> RecordingHost::Messages() const {
  std::vector<std::string> out;
  for (const Event& e : events_)
    if (e.kind == Event::kMessage) out.push_back(e.text);
  return out;
}

}  // namespace morvelin::test
