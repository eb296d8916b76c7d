#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

namespace quindrel {

// Where a window whose frame is `frame` goes so that all of it lies on
// `screen`: where it is when it fits, else moved just enough (to the screen's
// top-left corner when it is larger than the screen).
[[nodiscard]] QPoint keptOnScreen(const QRect& frame, const QRect& screen);

// Moves a shown top-level window onto its screen's available area when part
// of it lies off the screen (a scaled or a small screen); otherwise leaves it
// at its place.
void keepOnScreen(QWidget& window);

}  // namespace quindrel
