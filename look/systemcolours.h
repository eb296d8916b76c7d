#pragma once

class QApplication;

namespace quindrel {

// Follows the system's choice of light or dark where the platform's own
// style does not. Windows' default style draws light whatever the system
// says: under a dark system it gives way to the Fusion style with a dark
// palette, unless another style was asked for. Elsewhere the desktop's
// platform theme gives the palette, and nothing is done. Before any window.
void followSystemColours(QApplication& app);

}  // namespace quindrel
