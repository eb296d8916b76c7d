// Scripts reach the console over named pipes of the user's own.
#include "scripting/busnames.h"
#include "scripting/pipenames.h"
#include "scripting/pipeserver_win.h"
#include "scripting/pipeservice.h"
#include "scripting/scriptingservice.h"

#include <QCoreApplication>

namespace quindrel {

namespace {

// Joins the pipe server and the service, which need each other: the service sends to its clients
// through the server, and the server is given the service when it starts.
class PipeScripting final : public ScriptingService {
public:
    explicit PipeScripting(Console& console) : m_service(console, m_server) {}
    // The pipes' threads end before the service they hand lines to.
    ~PipeScripting() override { m_server.stop(); }

    PipeServer::Start start(QString* why) {
        // Two paths go in: one made from this process's id, so that each running console has its
        // own, and one from the name all consoles share.
        return m_server.start(m_service,
                              pipePathOf(consoleNameOf(QCoreApplication::applicationPid())),
                              pipePathOf(QLatin1String(ServiceName)), firstConsoleLock(), why);
    }
    // Only the server stops here; the service lives on until destruction, where stop() is called a
    // second time.
    void withdraw() override { m_server.stop(); }

private:
    // Declared before the service, which keeps a reference to it: members are built in this order
    // and destroyed in reverse, so the server outlives the service.
    PipeServer m_server;
    PipeService m_service;
};

}  // namespace

std::unique_ptr<ScriptingService> ScriptingService::offer(Console& console, QString* note) {
    note->clear();
    // On the heap before the start, so that returning it moves only the pointer and the references
    // between server and service stay valid.
    auto scripting = std::make_unique<PipeScripting>(console);
    QString why;
    const qint64 pid = QCoreApplication::applicationPid();
    switch (scripting->start(&why)) {
        case PipeServer::Start::First: break;
        case PipeServer::Start::Queued:
            *note = QStringLiteral(
                        "another console has the pipe %1; this one is %2 (quindrel-ctl "
                        "--console %3) and takes it over when that one ends")
                        .arg(pipePathOf(QLatin1String(ServiceName)), consoleNameOf(pid),
                             consoleShortNameOf(pid));
            break;
        case PipeServer::Start::NameTaken:
            *note = QStringLiteral(
                        "another program has the pipe %1; this one runs without "
                        "scripting")
                        .arg(pipePathOf(consoleNameOf(pid)));
            // Returning nothing destroys `scripting`, so its destructor calls stop() after a start
            // that did not succeed too.
            return nullptr;
        case PipeServer::Start::Failed:
            *note = QStringLiteral("scripts cannot reach this console: %1").arg(why);
            return nullptr;
    }
    return scripting;
}

}  // namespace quindrel
