#pragma once

#include <QString>

namespace morvelin {

// Gives a control the name it was drawn with, which tests and the focus report find it by.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace morvelin
