// Scripts reach the console over the session bus.
#include "scripting/busnames.h"
#include "scripting/consoleservice.h"
#include "scripting/scriptingservice.h"

#include <QCoreApplication>

namespace quindrel {

namespace {

class BusScripting final : public ScriptingService {
public:
    explicit BusScripting(Console& console) : m_service(console) {}
    ConsoleService& service() { return m_service; }
    void withdraw() override { m_service.withdraw(); }

private:
    ConsoleService m_service;
};

}  // namespace

std::unique_ptr<ScriptingService> ScriptingService::offer(Console& console, QString* note) {
    note->clear();
    if (!sessionBusConfigured()) return nullptr;
    // Each console under a name of its own, the first also under the
    // well-known one, which the next takes over when it ends.
    auto scripting = std::make_unique<BusScripting>(console);
    const auto registration = scripting->service().registerOn(QDBusConnection::sessionBus());
    const qint64 pid = QCoreApplication::applicationPid();
    switch (registration) {
        case ConsoleService::Registration::Registered: break;
        case ConsoleService::Registration::Queued:
            *note =
                QStringLiteral(
                    "another console holds %1 on the session bus; this one is %2 "
                    "(quindrel-ctl --console %3) and takes the name over when that one ends")
                    .arg(QLatin1String(ServiceName), consoleNameOf(pid), consoleShortNameOf(pid));
            break;
        case ConsoleService::Registration::NameTaken:
            *note = QStringLiteral(
                        "another program holds %1 on the session bus; this one runs without "
                        "scripting")
                        .arg(consoleNameOf(pid));
            break;
        case ConsoleService::Registration::NoBus: return nullptr;
    }
    return scripting;
}

}  // namespace quindrel
