#pragma once

#include <Qt>

namespace quindrel {

// A fixed dialog frame: title bar with the system menu and the close box, no
// minimise or maximise box, and no task-bar button.
[[nodiscard]] inline Qt::WindowFlags fixedDialogFlags() {
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
#ifndef Q_OS_MACOS
    // A tool window gets no task-bar button. On macOS it would vanish whenever
    // the program is in the background, so there it stays a plain window.
    flags |= Qt::Tool;
#else
    flags |= Qt::Window;
#endif
    return flags;
}

}  // namespace quindrel
