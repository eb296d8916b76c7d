#pragma once

#include <QObject>

namespace quindrel {

// Turns the system's requests to stop (SIGTERM at shutdown, SIGHUP when the
// session ends, SIGINT from a terminal) into a signal on the event loop, so
// that the program closes the way the operator's close does: every load off
// first. One at a time; each platform has a file of its own.
class StopRequest final : public QObject {
    Q_OBJECT
public:
    explicit StopRequest(QObject* parent = nullptr);
    ~StopRequest() override;

Q_SIGNALS:
    void requested();
};

}  // namespace quindrel
