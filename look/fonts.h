#pragma once

#include <QFont>

namespace quindrel {

// "MS Sans Serif" is asked for by name and drawn by a metric-compatible free
// font. Call once before the first widget is made.
void installFontSubstitutions();

// "MS Sans Serif" 8.25 point bold, the face of labels, captions and status boxes.
[[nodiscard]] QFont labelFont();
// The form's default font, "MS Sans Serif" 8.25 point regular: the font the
// layout's fixed sizes were drawn for, whatever the desktop's own font. Tab
// captions, the command box and the fields use it.
[[nodiscard]] QFont defaultFont();

}  // namespace quindrel
