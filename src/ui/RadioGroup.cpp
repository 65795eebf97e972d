/*
 * Shows a column of radio buttons whose ids in one QButtonGroup are their positions in the item
 * list, so an index passes straight to and from the group.
 */
#include "ui/RadioGroup.h"

#include "ui/GroupBoxStyle.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace morvelin {

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this)) {
  UseDrawnGroupBoxStyle(this);
  auto* column = new QVBoxLayout(this);
  // Drawn with the items from the frame's left edge and just below the caption.
  column->setContentsMargins(6, caption.isEmpty() ? 2 : 0, 4, 2);
  column->setSpacing(0);
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    buttons_->addButton(button, i);
    column->addWidget(button, 1);
  }
}

// Gives -1 when no button is checked, as after SetItemIndex(-1).
int RadioGroup::ItemIndex() const { return buttons_->checkedId(); }

void RadioGroup::SetItemIndex(int index) {
  if (QAbstractButton* button = buttons_->button(index)) {
    button->setChecked(true);
  } else if (QAbstractButton* checked = buttons_->checkedButton()) {
    // An exclusive group does not let its checked button be cleared, so exclusivity is lifted for
    // that one step.
    buttons_->setExclusive(false);
    checked->setChecked(false);
    buttons_->setExclusive(true);
  }
}

}  // namespace morvelin
