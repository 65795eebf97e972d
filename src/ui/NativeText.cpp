#include "ui/NativeText.h"

namespace morvelin {

std::string ToNative(const QString& text) { return text.toUtf8().toStdString(); }

QString FromNative(std::string_view native) {
  return QString::fromUtf8(native.data(), static_cast<qsizetype>(native.size()));
}

}  // namespace morvelin
