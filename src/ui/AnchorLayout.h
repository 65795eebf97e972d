#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace morvelin {

// Places the children of one container the way the window was drawn at 96 dpi: every child
// starts at its drawn rectangle; a docked child takes a whole edge of what its docked
// siblings leave (top ones from the top down, bottom ones from the bottom up, in the order
// they were placed), a filling child takes the rest; an anchored child keeps its distance to
// the container edges it is anchored to and stretches when anchored to both opposite edges.
class AnchorLayout : public QObject {
  Q_OBJECT

 public:
  enum Anchor { kLeft = 1, kTop = 2, kRight = 4, kBottom = 8 };
  static constexpr int kLeftTop = kLeft | kTop;
  static constexpr int kLeftTopRight = kLeft | kTop | kRight;
  static constexpr int kTopRight = kTop | kRight;
  static constexpr int kAll = kLeft | kTop | kRight | kBottom;
  enum class Dock { kNone, kTop, kBottom, kFill };

  // drawn_size: the container's size in the drawing. dock_margins: the part of the container
  // docked children never cover (a group box's frame and caption).
  AnchorLayout(QWidget* container, QSize drawn_size, QMargins dock_margins = {});

  // tab: the child's place in the keyboard order within the container (-1: not a tab stop).
  void Place(QWidget* child, QRect drawn, int anchors = kLeftTop, Dock dock = Dock::kNone,
             int tab = -1);

  // The children with a tab place, in keyboard order.
  std::vector<QWidget*> TabOrder() const;

  // Places every child for the container's current size.
  void Apply();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Item {
    QWidget* widget;
    QRect drawn;
    int anchors;
    Dock dock;
    int tab;
  };
  QWidget* container_;
  QSize drawn_size_;
  QMargins dock_margins_;
  std::vector<Item> items_;
};

// The keyboard order of a whole window: each container's children in their tab order, a
// container's own children right after it, so Tab walks the window as it was drawn.
void ApplyTabOrder(QWidget* window);

}  // namespace morvelin
