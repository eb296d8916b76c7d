/*
 * Leaves the application's style and palette as they are.
 */
#include "look/systemcolours.h"

namespace quindrel {

void followSystemColours(QApplication&) {}

}  // namespace quindrel
