/*
 * Replaces the geometry and the painting of group boxes and hands every other control to the base
 * style. Painting takes the caption and frame rectangles from the same method Qt asks for the
 * contents area, so the drawing and the layout agree. The style holds no data of its own, so one
 * object serves every box.
 */
#include "ui/GroupBoxStyle.h"

#include "ui/NamedWidget.h"

#include <qdrawutil.h>
#include <QGroupBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionGroupBox>

namespace morvelin {

namespace {

class DrawnGroupBoxStyle : public QProxyStyle {
 public:
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr) {
      return QProxyStyle::subControlRect(control, option, part, widget);
    }
    const int caption_height = option->fontMetrics.height();
    const QRect all = option->rect;
    switch (part) {
      case SC_GroupBoxFrame:
        // Rounded down: a caption 13 pixels high puts the frame's top 6 pixels down. An empty
        // caption changes nothing here.
        return all.adjusted(0, caption_height / 2, 0, 0);
      case SC_GroupBoxLabel:
        // The empty rectangle tells drawComplexControl to leave the frame's top line whole and
        // draw no text.
        if (box->text.isEmpty()) return QRect();
        // The 2 extra pixels give one on each side of the text: a 40-pixel caption opens a
        // 42-pixel gap, and drawing starts 1 pixel inside it.
        return QRect(all.left() + 7, all.top(),
                     option->fontMetrics.horizontalAdvance(box->text) + 2, caption_height);
      case SC_GroupBoxContents:
        return all.adjusted(2, caption_height, -2, -2);
      default:
        return QRect();
    }
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
    const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
    painter->save();
    QRegion outside_caption(option->rect);
    if (!label.isEmpty()) outside_caption -= label;
    painter->setClipRegion(outside_caption);
    // An etched line: dark, with a light one a pixel inside (Fusion's own frame adds a
    // caption's height of margin of its own, so it is not used).
    qDrawShadeRect(painter, frame, box->palette, true, 1, 0);
    // The clip shuts out the caption's own rectangle, so it has to go before the text is drawn.
    painter->restore();
    if (!label.isEmpty()) {
      proxy()->drawItemText(painter, label.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                            box->palette, box->state & State_Enabled, box->text,
                            QPalette::WindowText);
    }
  }
};

}  // namespace

void UseDrawnGroupBoxStyle(QGroupBox* box) {
  // One style for every group box of the program; it lives as long as the program.
  static QStyle* const style = new DrawnGroupBoxStyle;
  // setStyle takes no ownership, so a destroyed box leaves the style to the others.
  box->setStyle(style);
}

QGroupBox* DrawnGroupBox(const char* name, const QString& caption, QWidget* parent) {
  auto* box = Named(new QGroupBox(caption, parent), name);
  UseDrawnGroupBoxStyle(box);
  return box;
}

}  // namespace morvelin
