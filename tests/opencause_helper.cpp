// Connect as the console makes it, for another user's view of a port: opens
// port 1 (XDG_CONFIG_HOME names its link) and prints the code and the cause
// of the failure, "8010\tpermission denied; ...", or "0\t" when it opened.
//   opencause_helper
#include "serial/qtserialdevice.h"
#include "serial/serialcontrol.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    quindrel::SerialControl port(std::make_unique<quindrel::QtSerialDevice>());
    const quindrel::CommError result = port.setPortOpen(true);
    std::printf("%d\t%s\n", quindrel::codeOf(result), qPrintable(port.openFailureCause()));
    return 0;
}
