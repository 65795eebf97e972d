#pragma once

#include <string_view>

namespace morvelin {

// Where progress texts go (the main window's status line, a terminal, a test's record).
// Texts are native (UTF-8) text.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void ShowStatus(std::string_view text) = 0;
};

}  // namespace morvelin
