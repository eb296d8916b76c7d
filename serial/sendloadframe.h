#pragma once

#include "core/commerror.h"
#include "core/loadtable.h"

namespace quindrel {

class SerialControl;

// "T" and four hex digits.
inline constexpr qint64 LoadFrameBytes = 5;

// Writes the frame of the whole table in one write. A closed or refusing port
// is not the caller's concern: the table keeps its state and the next frame
// carries it. The code says whether the port took this frame (on a slow
// line it may still wait its turn); `frame`, when given, is what was written.
[[nodiscard]] CommError SendLoadFrame(const LoadTable& loads, const DigitTable& digits,
                                      SerialControl& port, QString* frame = nullptr);

}  // namespace quindrel
