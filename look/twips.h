#pragma once

#include <QRect>

namespace quindrel {

// Layouts are drawn in twips; the screen takes 15 of them to the pixel.
[[nodiscard]] constexpr int px(int twips) { return twips / 15; }
[[nodiscard]] constexpr QRect twipsRect(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}

}  // namespace quindrel
