#pragma once

#include <QColor>
#include <QGroupBox>

class QLabel;
class QTabBar;

namespace quindrel {

// The dialog face colour, the ground that the captions' fixed colours (black,
// red, blue) were chosen against. Under a desktop's dark palette those
// captions keep their colours and stand on it, so that they stay readable;
// under a light one they stand on the desktop's own ground, as drawn.
[[nodiscard]] QColor faceColour();
// Whether a palette's window colour is too dark for those captions.
[[nodiscard]] bool isDark(const QPalette& palette);

// A caption in a fixed colour, on the face colour when its ground is dark.
void putOnFace(QLabel* caption);
// Tabs whose captions are drawn in a fixed colour, on the face colour when
// the palette they start with is dark.
void putOnFace(QTabBar* tabs);

// A group frame whose caption, in a fixed colour, stands on the face colour
// when its ground is dark; the frame and what it holds keep the desktop's
// colours.
class FacedGroupBox final : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quindrel
