#include "ui/TextFileDialog.h"

#include "ui/Dialogs.h"

#include <QStringList>

namespace morvelin {

namespace {

// Windows' "*.*" means every file; Qt's would hide names without a dot, so "All" is "*".
const QStringList kOpenFilters = {QStringLiteral("*.txt (*.txt)"), QStringLiteral("All (*)")};
const QStringList kSaveFilters = {QStringLiteral("*.txt (*.txt)"), QStringLiteral("all (*)")};

}  // namespace

std::optional<QString> TextFileDialog::Execute(QWidget* owner) {
  std::optional<QString> chosen = kind_ == Kind::kOpen
                                      ? dialogs_.OpenFile(owner, kOpenFilters, file_name_)
                                      : dialogs_.SaveFile(owner, kSaveFilters, file_name_);
  if (chosen) file_name_ = *chosen;
  return chosen;
}

}  // namespace morvelin
