#include "runs/frame/LeftOut.h"

#include "platform/Error.h"

namespace morvelin {

namespace {

// Keeps the first kMostNamed lines; counts the others, so that a run that meets thousands
// of such folders holds no more than the message shows.
void Keep(std::vector<std::string>& lines, std::size_t& more, std::string line) {
  if (lines.size() < LeftOutFolders::kMostNamed) {
    lines.push_back(std::move(line));
  } else {
    ++more;
  }
}

void AppendKind(std::string& text, std::string_view heading, const std::vector<std::string>& lines,
                std::size_t more) {
  if (lines.empty()) return;
  if (!text.empty()) text.append("\n\n");
  text.append(heading).append(" (").append(std::to_string(lines.size() + more)).append("):");
  for (const std::string& line : lines) text.append("\n").append(line);
  if (more > 0) text.append("\n... и ещё ").append(std::to_string(more));
}

// A folder's name may hold a line break or another control character (that is why some are
// refused): each shows as "?", so that every folder stays on its own line.
std::string Line(std::string_view folder, std::string_view reason) {
  std::string line;
  line.reserve(folder.size() + 2 + reason.size());
  for (const char c : folder) {
    const auto byte = static_cast<unsigned char>(c);
    line.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  line.append(": ").append(reason);
  return line;
}

}  // namespace

void LeftOutFolders::Unreadable(std::string_view folder, int error_number) {
  Keep(unreadable_, more_unreadable_, Line(folder, SystemReason(error_number)));
}

void LeftOutFolders::Refused(std::string_view folder, std::string_view why) {
  Keep(refused_, more_refused_, Line(folder, why));
  utf8_would_hold_ = utf8_would_hold_ || why.starts_with(kCp1251CannotEncode);
}

void LeftOutFolders::Clear() {
  unreadable_.clear();
  refused_.clear();
  more_unreadable_ = more_refused_ = 0;
  utf8_would_hold_ = false;
}

std::string LeftOutFolders::Message() const {
  std::string text;
  AppendKind(text, kUnreadableFoldersHeading, unreadable_, more_unreadable_);
  AppendKind(text, kRefusedNamesHeading, refused_, more_refused_);
  return text;
}

}  // namespace morvelin
