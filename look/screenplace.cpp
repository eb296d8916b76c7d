/*
 * Finds the nearest place for a frame inside a screen, each axis on its own, and moves the window
 * by the difference.
 */
#include "look/screenplace.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace quindrel {

QPoint keptOnScreen(const QRect& frame, const QRect& screen) {
    auto along = [](int start, int length, int lo, int hi) {
        // hi is one past the screen's last pixel.
        if (start + length > hi) start = hi - length;
        // Applied last, so the near edge wins for a frame that is too long: 900 on a screen of 0
        // to 800 gives -100, then 0.
        return std::max(start, lo);
    };
    return {along(frame.left(), frame.width(), screen.left(), screen.left() + screen.width()),
            along(frame.top(), frame.height(), screen.top(), screen.top() + screen.height())};
}

void keepOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return;
    const QRect frame = window.frameGeometry();
    const QPoint to = keptOnScreen(frame, screen->availableGeometry());
    if (to != frame.topLeft()) window.move(window.pos() + (to - frame.topLeft()));
}

}  // namespace quindrel
