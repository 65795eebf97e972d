/*
 * Builds single-selection lists whose row height is set by a delegate, not by the font, and copies
 * their texts out and in as string lists.
 */
#include "ui/ListBoxes.h"

#include "ui/NamedWidget.h"

#include <QListWidget>

namespace morvelin {

FixedHeightDelegate::FixedHeightDelegate(int height, QObject* parent)
    : QStyledItemDelegate(parent), height_(height) {}

QSize FixedHeightDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(height_);
  return size;
}

QListWidget* ListBox(const char* name, int entry_height, QWidget* parent) {
  auto* list = Named(new QListWidget(parent), name);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // setItemDelegate takes no ownership; the list deletes the delegate as its parent.
  list->setItemDelegate(new FixedHeightDelegate(entry_height, list));
  return list;
}

QStringList Entries(const QListWidget* list) {
  QStringList entries;
  for (int i = 0; i < list->count(); ++i) entries.push_back(list->item(i)->text());
  return entries;
}

void ReplaceEntries(QListWidget* list, const QStringList& entries) {
  // addItems only appends, so the old entries have to go first.
  list->clear();
  list->addItems(entries);
}

}  // namespace morvelin
