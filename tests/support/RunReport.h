#pragma once

// What a run told the user (messages, the error that ended it, the notebook, the last
// status), in a form that a child process can send back to its parent as text.

#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "support/RecordingHost.h"

namespace morvelin::test {

struct RunReport {
  std::vector<std::string> messages;
  std::string error;  // the Error that ended the run, "" when it finished
  bool notebook_enabled = false;
  std::string last_status;
  // The folders told as unreadable, "<folder>: <errno>", in order.
  std::vector<std::string> unreadable;
};

template <typename Run>
RunReport Capture(Run&& run) {
  RecordingHost host;
  host.record_statuses = false;
  RunReport report;
  try {
    run(host);
  } catch (const std::exception& e) {
    report.error = e.what();
    if (report.error.empty()) report.error = "(empty error text)";
  }
  report.messages = host.Messages();
  report.notebook_enabled = host.NotebookEnabled();
  report.last_status = host.LastStatus();
  for (const auto& [folder, error_number] : host.Unreadable())
    report.unreadable.push_back(folder + ": " + std::to_string(error_number));
  return report;
}

// One field per line, a letter first; the texts hold no line breaks.
inline std::string Encode(const RunReport& r) {
  std::string out;
  for (const auto& m : r.messages) out += "M" + m + "\n";
  if (!r.error.empty()) out += "E" + r.error + "\n";
  out += std::string("N") + (r.notebook_enabled ? "on" : "off") + "\n";
  out += "S" + r.last_status + "\n";
  for (const auto& u : r.unreadable) out += "U" + u + "\n";
  return out;
}

inline RunReport Decode(const std::string& text) {
  RunReport r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::string rest = line.substr(1);
    switch (line[0]) {
      case 'M':
        r.messages.push_back(rest);
        break;
      case 'E':
        r.error = rest;
        break;
      case 'N':
        r.notebook_enabled = rest == "on";
        break;
      case 'S':
        r.last_status = rest;
        break;
      case 'U':
        r.unreadable.push_back(rest);
        break;
    }
  }
  return r;
}

}  // namespace morvelin::test
