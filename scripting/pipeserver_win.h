#pragma once

#include "scripting/pipeservice.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

namespace quindrel {

// The named pipes a console listens on (pipenames.h), for its PipeService.
// A thread of the server's own runs the pipes' overlapped I/O on an I/O
// completion port: it accepts each client on an instance of its own, reads
// its lines and hands them to the window's thread, where the service
// answers them, and writes what the service queued. Another thread waits in
// line for the first console's lock and, once it holds it, has the first
// console's pipe opened. A client reading nothing holds nothing but its own
// queue; one sending faster than the window takes its lines is read no
// further until the window has caught up.
class PipeServer final : public QObject, public PipeClients {
    Q_OBJECT
public:
    explicit PipeServer(QObject* parent = nullptr);
    // Stops, if that has not been done.
    ~PipeServer() override;

    // First: both pipes are open. Queued: this console's own, the first
    // console's pipe another console's until it ends. NameTaken: this
    // console's pipe is another program's. Failed: no pipe, `why` says why.
    enum class Start { First, Queued, NameTaken, Failed };
    [[nodiscard]] Start start(PipeService& service, const QString& ownPipe,
                              const QString& firstPipe, const QString& lock, QString* why);
    // Every pipe closed, every client cut off and gone for the service, the
    // lock given up; no more lines reach the service, even those read before.
    void stop();

    // PipeClients, on the window's thread.
    void send(quint64 client, const QByteArray& bytes) override;
    void end(quint64 client, bool now) override;
    [[nodiscard]] qint64 waiting(quint64 client) const override;
    void whenTaken(quint64 client, std::function<void(bool)> taken) override;

    // The pipes' side, on their own threads.
    struct Io;

private:
    // The pipes closed and the threads ended; the service is not told.
    void shutDown();
    // From the pipes' thread, on the window's.
    void came(quint64 client);
    void linesFrom(quint64 client, const QList<QByteArray>& lines, qint64 bytes);
    void tooLong(quint64 client);
    void left(quint64 client);
    void taken(quint64 client, qint64 bytes);

    struct Client {
        qint64 queued = 0;  // bytes handed to the pipe's thread
        qint64 taken = 0;   // of those, written into the pipe
        QList<QPair<qint64, std::function<void(bool)>>> pings;
    };
    PipeService* m_service = nullptr;
    std::unique_ptr<Io> m_io;
    QHash<quint64, Client> m_clients;
    bool m_stopped = false;

    friend struct Io;
};

}  // namespace quindrel
