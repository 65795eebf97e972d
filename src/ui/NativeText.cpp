/*
 * Converts between QString and UTF-8 bytes; the list overload calls the single-text one for each
 * entry.
 */
#include "ui/NativeText.h"

namespace morvelin {

std::string ToNative(const QString& text) { return text.toUtf8().toStdString(); }

QString FromNative(std::string_view native) {
  // The explicit size means the view needs no terminating zero.
  return QString::fromUtf8(native.data(), static_cast<qsizetype>(native.size()));
}

std::vector<std::string> ToNative(const QStringList& texts) {
  std::vector<std::string> native;
  native.reserve(static_cast<std::size_t>(texts.size()));
  for (const QString& text : texts) native.push_back(ToNative(text));
  return native;
}

}  // namespace morvelin
