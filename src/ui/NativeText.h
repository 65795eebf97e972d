#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

namespace morvelin {

// Native (UTF-8) bytes of a control's text, for paths and run settings, and back: the one
// place where the window's QString meets the runs' and the platform's std::string.
std::string ToNative(const QString& text);
QString FromNative(std::string_view native);
// Each text as ToNative gives it, in order.
std::vector<std::string> ToNative(const QStringList& texts);

}  // namespace morvelin
