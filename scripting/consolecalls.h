#pragma once

#include "controller/console.h"
#include "core/commerror.h"
#include "core/interlock.h"
#include "scripting/receivedwatchers.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace quindrel {

// The error a refused call answers with: the name and its text.
struct ServiceError {
    QString name;
    QString text;
};
[[nodiscard]] ServiceError serviceErrorFor(Command command, CommError code);
// An argument out of its range, on the bus and on the pipe alike.
inline constexpr char InvalidArgsError[] = "org.freedesktop.DBus.Error.InvalidArgs";

// What a script may ask of the running console, whichever way it reaches
// it (the session bus, a named pipe): the interface org.quindrel.Console1,
// its methods as slots and its properties under the interface's own names,
// its state signals, and the Received watchers. Each method runs what the
// operator's button or menu item runs, on the window's thread, so that the
// panel, the table and the wire are what a click gives; where the window
// would show a message the call is refused instead. A transport derives
// from it and says who calls and how a refusal is answered; the bus's
// generated adaptor and the pipe's dispatcher find the methods and the
// properties by their names, so that a member added here is on both.
class ConsoleCalls : public QObject {
    Q_OBJECT
    Q_PROPERTY(ushort Loads READ loads)
    Q_PROPERTY(bool Connected READ isConnected)
    Q_PROPERTY(QString Port READ port)
    Q_PROPERTY(QString Device READ device)
    Q_PROPERTY(QList<quindrel::Interlock> Interlocks READ interlocks)
public:
    // `watcherBus` is the transport's side of the Received watchers.
    ConsoleCalls(Console& console, WatcherBus& watcherBus, QObject* parent = nullptr);

    [[nodiscard]] ushort loads() const;
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] QString port() const;
    [[nodiscard]] QString device() const;
    [[nodiscard]] const QList<Interlock>& interlocks() const { return m_console.interlocks(); }
    // The interface's properties by name: every property declared above.
    [[nodiscard]] QVariantMap allProperties() const;

    // Received goes out only while a client that asked for it (by the name
    // its transport knows it by) is there, to each such client alone,
    // gathered for ReceivedBatchMs: at most 20 signals a second, every byte
    // in order. Past MaxReceivedBatch bytes a batch goes at once, so that
    // what waits stays bounded. A client that falls too far behind is
    // dropped and told (ReceivedWatchers).
    static constexpr int ReceivedBatchMs = 50;
    static constexpr qsizetype MaxReceivedBatch = 1024 * 1024;
    void watchReceived(const QString& client);
    // A client that asked has gone.
    void receivedWatcherLeft(const QString& client);
    [[nodiscard]] const ReceivedWatchers& receivedWatchers() const { return m_watchers; }

    // While the transport holds the states (statesHeld), they are tried
    // again this often, and only the last of each goes.
    static constexpr int StatesRetryMs = 100;

public Q_SLOTS:
    // The interface's methods, by its names.
    void SetLoad(uint load, bool on);
    void SetLoads(ushort mask);
    void TurnOffAll();
    void Pulse(uint load, uint milliseconds);
    void Connect();
    void Disconnect();
    void SendCommand(const QString& text);
    void SendBytes(const QByteArray& bytes);
    void WatchReceived();

Q_SIGNALS:
    void LoadsChanged(ushort mask);
    void ConnectionChanged(bool connected);
    // The properties that differ from what was last told, by name.
    void PropertiesChanged(const QVariantMap& changed);

protected:
    // The client the call under way came from; empty outside a call.
    [[nodiscard]] virtual QString caller() const = 0;
    // The call under way is refused with `error`.
    virtual void refuse(const ServiceError& error) = 0;
    // The answer to the call under way, given later: nothing for done, or
    // the error it is refused with; called once at most.
    using LaterAnswer = std::function<void(const std::optional<ServiceError>& error)>;
    // The call under way is answered later, by what this gives back, and
    // not when its slot returns; empty outside a call.
    [[nodiscard]] virtual LaterAnswer answerLater() = 0;
    // Whether the transport is not taking what it is sent: the states wait.
    [[nodiscard]] virtual bool statesHeld() const { return false; }
    // The transport's own bookkeeping of a watcher's coming and going.
    virtual void watcherAdded(const QString& client) { Q_UNUSED(client); }
    virtual void watcherRemoved(const QString& client) { Q_UNUSED(client); }
    void timerEvent(QTimerEvent* event) override;

    Console& m_console;

private:
    void answer(Command command, CommError code);
    void gatherReceived(const QByteArray& bytes);
    void sendBatch();
    // The loads, the connection and the properties, where they differ from
    // what was last told, unless the transport holds them.
    void tellStates();
    void refuseArgument(const QString& text);
    [[nodiscard]] bool isLoad(uint load);
    // At most Console::MaxCommandBytes, a character a byte.
    [[nodiscard]] bool isCommand(qsizetype bytes);

    QVariantMap m_announced;
    ushort m_toldLoads = 0;
    bool m_toldConnected = false;
    QBasicTimer m_statesDue;
    // Why the Connect under way failed, when the console said.
    QString m_connectFailure;
    ReceivedWatchers m_watchers;
    QByteArray m_receivedBatch;
    QBasicTimer m_receivedDue;
};

}  // namespace quindrel
