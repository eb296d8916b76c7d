#pragma once

#include <QIcon>

namespace quindrel {

// The yellow light bulb, at 32 and 16 pixels, for both windows.
[[nodiscard]] QIcon programIcon();

}  // namespace quindrel
