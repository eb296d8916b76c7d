/*
 * Builds the load frame from both tables and passes back Output's result unchanged.
 */
#include "serial/sendloadframe.h"

#include "serial/serialcontrol.h"

namespace quindrel {

CommError SendLoadFrame(const LoadTable& loads, const DigitTable& digits, SerialControl& port) {
    return port.Output(loadFrame(loads, digits));
}

}  // namespace quindrel
