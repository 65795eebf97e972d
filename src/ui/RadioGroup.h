#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;

namespace morvelin {

// A group box of radio buttons in one column, spread evenly over its height; one item is
// selected at a time, or none (-1).
class RadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  RadioGroup(const QString& caption, const QStringList& items, QWidget* parent);
  int ItemIndex() const;
  void SetItemIndex(int index);

 private:
  QButtonGroup* buttons_;
};

}  // namespace morvelin
