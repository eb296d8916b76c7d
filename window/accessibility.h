#pragma once

namespace quindrel {

// What a screen reader hears of the widgets Qt cannot describe by itself: an
// indicator says which output it shows and whether it is on, and the receive
// log is a read-only text whose characters, lines, caret and selection can be
// read without copying the whole log. Safe to call any number of times.
void installAccessibility();

}  // namespace quindrel
