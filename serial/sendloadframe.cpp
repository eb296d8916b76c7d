#include "serial/sendloadframe.h"

#include "serial/serialcontrol.h"

namespace quindrel {

void SendLoadFrame(const LoadTable& loads, const DigitTable& digits, SerialControl& port) {
    ignoreFailure(port.Output(loadFrame(loads, digits)));
}

}  // namespace quindrel
