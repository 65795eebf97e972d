#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace morvelin {

// Native (UTF-8) bytes of a control's text, for paths and run settings, and back: the one
// place where the window's QString meets the runs' and the platform's std::string.
std::string ToNative(const QString& text);
QString FromNative(std::string_view native);

}  // namespace morvelin
