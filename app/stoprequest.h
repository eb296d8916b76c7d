#pragma once

#include <QObject>

namespace quindrel {

// Turns every request of the system to stop into a signal on the event loop
// (SIGTERM at shutdown, SIGHUP when the session ends, SIGINT and SIGQUIT from
// a terminal, and every other signal whose default would end the process
// quietly: SIGUSR1, SIGALRM, ...), so that the program closes the way the
// operator's close does: every load off first. SIGPIPE is ignored: a reader
// that went away is a failed write, not the end. One at a time; each
// platform has a file of its own.
class StopRequest final : public QObject {
    Q_OBJECT
public:
    explicit StopRequest(QObject* parent = nullptr);
    ~StopRequest() override;

Q_SIGNALS:
    void requested();
};

// A crash (SIGSEGV, SIGBUS, SIGABRT, SIGTRAP, ...) can run no close
// sequence, but it still writes the all-off frame, whole and last, to the
// open port and to each device closed while its board may have loads on,
// before the process ends.
void installCrashAllOff();

}  // namespace quindrel
