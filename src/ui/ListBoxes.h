#pragma once

#include <QStringList>
#include <QStyledItemDelegate>

class QListWidget;
class QWidget;

namespace morvelin {

// List entries of one fixed height, as the lists of both windows were drawn.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(int height, QObject* parent);
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int height_;
};

// A named list box with single selection and entries of the fixed height.
QListWidget* ListBox(const char* name, int entry_height, QWidget* parent);

// The texts of a list's entries, top to bottom.
QStringList Entries(const QListWidget* list);
// Makes the list hold exactly these entries, in this order.
void ReplaceEntries(QListWidget* list, const QStringList& entries);

}  // namespace morvelin
