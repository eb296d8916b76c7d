#pragma once

#include "core/commerror.h"
#include "core/loadtable.h"

namespace quindrel {

class SerialControl;

// Writes the frame of the whole table in one write. A closed or refusing port
// is not the caller's concern: the table keeps its state and the next frame
// carries it. The code says whether this frame went out.
[[nodiscard]] CommError SendLoadFrame(const LoadTable& loads, const DigitTable& digits,
                                      SerialControl& port);

}  // namespace quindrel
