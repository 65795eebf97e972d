#pragma once

#include <string_view>

namespace morvelin {

// Whether a status text is one of the runs' rapid per-item texts: "Scan =<n>  <path>" for
// each file found, "dir <folder>" for each folder entered, "<i>/<n> Работа с файлом <path>"
// and "Ext- <mask> <i>/<n> Работа с файлом <path>" for each file worked on. Only these may
// wait for the paint throttle; every other text announces a step and is painted at once.
bool IsPerItemStatus(std::string_view text);

}  // namespace morvelin
