#pragma once

#include <QFont>

namespace quindrel {

// "MS Sans Serif" is asked for by name and drawn by a metric-compatible free
// font. Call once before the first widget is made.
void installFontSubstitutions();

// "MS Sans Serif" 8.25 point bold, the face of labels, captions and status boxes.
[[nodiscard]] QFont labelFont();
// The application's default font, pinned so that a parent's bold face does not
// pass down to it.
[[nodiscard]] QFont defaultFont();

}  // namespace quindrel
