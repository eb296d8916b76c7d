/*
 * Builds the load table's frame and sends it; the caller's copy is set before the write, even if
 * that fails.
 */
#include "serial/sendloadframe.h"

#include "serial/serialcontrol.h"

namespace quindrel {

CommError SendLoadFrame(const LoadTable& loads, const DigitTable& digits, SerialControl& port,
                        QString* frame) {
    const QString text = loadFrame(loads, digits);
    if (frame) *frame = text;
    return port.Output(text);
}

}  // namespace quindrel
