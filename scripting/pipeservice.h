#pragma once

#include "scripting/consolecalls.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace quindrel {

// The pipe's side of its clients, each by a number of its own: what the
// service sends them and how far they have read it.
class PipeClients {
public:
    virtual ~PipeClients() = default;
    // Queued for the client, after everything queued before.
    virtual void send(quint64 client, const QByteArray& bytes) = 0;
    // Ends the client's connection: once what is queued for it has been
    // taken, or at once. Nothing more comes from it, and its leaving is
    // told as any other (PipeService::clientLeft).
    virtual void end(quint64 client, bool now) = 0;
    // What is queued for the client that it has not taken yet, in bytes.
    [[nodiscard]] virtual qint64 waiting(quint64 client) const = 0;
    // `taken` is called once: true when the client has taken everything
    // queued for it so far, false when it went first.
    virtual void whenTaken(quint64 client, std::function<void(bool taken)> taken) = 0;
};

// The running console on named pipes: ConsoleCalls for each client's lines
// (pipeframing.h). Every client is sent LoadsChanged, ConnectionChanged and
// PropertiesChanged; Received only one that called WatchReceived, to it
// alone, dropped with WatchDropped as on the bus once it falls
// ReceivedWatchers::MaxBehind behind what it has read. A client that reads
// nothing while more than MaxWaiting waits for it is disconnected. Runs on
// the window's thread; the pipes' own thread hands it the lines.
class PipeService final : public ConsoleCalls, private WatcherBus {
    Q_OBJECT
public:
    PipeService(Console& console, PipeClients& clients, QObject* parent = nullptr);

    static constexpr qint64 MaxWaiting = ReceivedWatchers::MaxUnsent;
    // The longest line a client may send, its line feed left out: room for
    // a command of Console::MaxCommandBytes, each byte escaped.
    static constexpr qsizetype MaxLine = 1024 * 1024;

    void clientCame(quint64 client);
    // One line from the client, without its line feed.
    void lineFrom(quint64 client, const QByteArray& line);
    // The client sent a line longer than MaxLine: it is told, and ended.
    void lineTooLong(quint64 client);
    void clientLeft(quint64 client);

private:
    // ConsoleCalls, on the pipe: the calling client, an error line, an
    // answer line sent later (the client matches it by its id).
    [[nodiscard]] QString caller() const override;
    void refuse(const ServiceError& error) override;
    [[nodiscard]] LaterAnswer answerLater() override;
    // WatcherBus, on the pipe: a Received costs its line.
    [[nodiscard]] qint64 costOf(const QByteArray& batch) override;
    void sendReceived(const QString& client, const QByteArray& bytes) override;
    void sendDropped(const QString& client) override;
    void ping(const QString& client, std::function<void(bool)> answered) override;
    [[nodiscard]] qint64 unsentBytes() const override { return 0; }

    // The call's answer, or its error; empty when it is answered later.
    [[nodiscard]] QByteArray callAnswer(quint64 client, const QJsonValue& id, const QString& name,
                                        const QJsonArray& args);
    void sendTo(quint64 client, const QByteArray& line);
    void toEvery(const QByteArray& line);
    [[nodiscard]] static QString nameOf(quint64 client) { return QString::number(client); }

    PipeClients& m_clients;
    // Those here, and the ones among them being ended: sent nothing more.
    QSet<quint64> m_here;
    QSet<quint64> m_ending;
    // The call under way: its client and id, how it was refused, whether
    // its answer comes later.
    std::optional<quint64> m_calling;
    QJsonValue m_callId;
    std::optional<ServiceError> m_refused;
    bool m_answersLater = false;
    // The last Received batch as a line, for every watcher's copy.
    QByteArray m_batch;
    QByteArray m_batchLine;
};

}  // namespace quindrel
