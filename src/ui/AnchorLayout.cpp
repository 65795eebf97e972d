#include "ui/AnchorLayout.h"

#include <QEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>

namespace morvelin {

AnchorLayout::AnchorLayout(QWidget* container, QSize drawn_size, QMargins dock_margins)
    : QObject(container),
      container_(container),
      drawn_size_(drawn_size),
      dock_margins_(dock_margins) {
  container->installEventFilter(this);
}

void AnchorLayout::Place(QWidget* child, QRect drawn, int anchors, Dock dock, int tab) {
  items_.push_back({child, drawn, anchors, dock, tab});
  child->setGeometry(drawn);
}

std::vector<QWidget*> AnchorLayout::TabOrder() const {
  std::vector<const Item*> stops;
  for (const Item& item : items_) {
    if (item.tab >= 0) stops.push_back(&item);
  }
  std::stable_sort(stops.begin(), stops.end(),
                   [](const Item* a, const Item* b) { return a->tab < b->tab; });
  std::vector<QWidget*> order;
  for (const Item* item : stops) order.push_back(item->widget);
  return order;
}

void AnchorLayout::Apply() {
  const QSize size = container_->size();
  const int grow_w = size.width() - drawn_size_.width();
  const int grow_h = size.height() - drawn_size_.height();
  QRect free = QRect(QPoint(0, 0), size).marginsRemoved(dock_margins_);

  for (const Item& item : items_) {
    QRect r = item.drawn;
    switch (item.dock) {
      case Dock::kTop:
        r = QRect(free.left(), free.top(), free.width(), item.drawn.height());
        free.setTop(free.top() + item.drawn.height());
        break;
      case Dock::kBottom:
        r = QRect(free.left(), free.bottom() + 1 - item.drawn.height(), free.width(),
                  item.drawn.height());
        free.setBottom(free.bottom() - item.drawn.height());
        break;
      case Dock::kFill:
        continue;  // takes what is left once every docked sibling has its edge
      case Dock::kNone:
        if (item.anchors & kRight) {
          if (item.anchors & kLeft) {
            r.setWidth(std::max(0, item.drawn.width() + grow_w));
          } else {
            r.moveLeft(item.drawn.left() + grow_w);
          }
        }
        if (item.anchors & kBottom) {
          if (item.anchors & kTop) {
            r.setHeight(std::max(0, item.drawn.height() + grow_h));
          } else {
            r.moveTop(item.drawn.top() + grow_h);
          }
        }
        break;
    }
    item.widget->setGeometry(r);
  }
  for (const Item& item : items_) {
    if (item.dock == Dock::kFill) {
      item.widget->setGeometry(
          free.width() > 0 && free.height() > 0 ? free : QRect(free.topLeft(), QSize(0, 0)));
    }
  }
}

bool AnchorLayout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == container_ && event->type() == QEvent::Resize) Apply();
  return QObject::eventFilter(watched, event);
}

namespace {

void CollectTabStops(QWidget* widget, std::vector<QWidget*>& chain) {
  if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
    // The tab bar, not the notebook: setTabOrder takes a widget whose focus proxy is its own
    // child (the notebook and its tab bar) together with every focusable widget inside it,
    // the pages' controls too, and chaining those after it closes them into a loop of their
    // own that Tab never leaves.
    chain.push_back(tabs->tabBar());
    for (int i = 0; i < tabs->count(); ++i) CollectTabStops(tabs->widget(i), chain);
    return;
  }
  if (widget->focusPolicy() & Qt::TabFocus) {
    chain.push_back(widget);  // a control: its inner parts are its own business
    return;
  }
  const auto* layout = widget->findChild<AnchorLayout*>(QString(), Qt::FindDirectChildrenOnly);
  if (layout == nullptr) {
    // A container drawn without a layout of ours (a radio group): its children in the order
    // they were made.
    for (QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      CollectTabStops(child, chain);
    }
    return;
  }
  for (QWidget* child : layout->TabOrder()) CollectTabStops(child, chain);
}

}  // namespace

void ApplyTabOrder(QWidget* window) {
  std::vector<QWidget*> chain;
  CollectTabStops(window, chain);
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

}  // namespace morvelin
