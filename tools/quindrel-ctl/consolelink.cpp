/*
 * Turns a command's target into a console's name, listing the running consoles only when the
 * target gives a port.
 */
#include "consolelink.h"

#include "scripting/busnames.h"

namespace quindrel {

std::variant<QString, LinkFailure> ConsoleLink::nameOf(const CtlTarget& target) {
    switch (target.kind) {
        case CtlTarget::Kind::WellKnown: return QString(QLatin1String(ServiceName));
        case CtlTarget::Kind::Console: return target.busName;
        case CtlTarget::Kind::Port: break;
    }
    const auto found = consoles();
    if (const auto* failure = std::get_if<LinkFailure>(&found)) return *failure;
    const PortPick pick = pickByPort(std::get<QList<FoundConsole>>(found), target.port);
    // An empty busName is how pickByPort() says it chose none; problem says why.
    if (pick.busName.isEmpty()) return LinkFailure{CtlNoConsole, pick.problem};
    return pick.busName;
}

}  // namespace quindrel
