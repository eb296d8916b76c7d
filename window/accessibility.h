#pragma once

namespace quindrel {

// What a screen reader hears of the widgets Qt cannot describe by itself: an
// indicator says which output it shows and whether it is on, and the receive
// log is a read-only text whose characters, lines, caret and selection can be
// read without copying the whole log, and the settings page's line fields are
// named by their labels. The program calls this once at its start, before it
// builds a window; more calls change nothing.
void installAccessibility();

}  // namespace quindrel
