#pragma once

class QGroupBox;
class QString;
class QWidget;

namespace morvelin {

// Draws a group box as the windows were drawn: the caption sits on the frame's top line,
// which stops either side of it, so the frame's top is half a caption height down and the
// controls placed 15-16 pixels down lie inside it. (Qt's Fusion style puts the caption
// above the frame, whose top line then runs through the first row of controls.)
void UseDrawnGroupBoxStyle(QGroupBox* box);
// A group box of that style, named; caption "" for none.
QGroupBox* DrawnGroupBox(const char* name, const QString& caption, QWidget* parent);

}  // namespace morvelin
