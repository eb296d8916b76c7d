#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace quindrel {

// What the watchers' bookkeeping needs of the bus (or the pipe): a Received
// for one client alone, the word that it was dropped, a ping that comes back
// once the client has read everything sent to it before, how much the
// console's own connection holds that the bus has not taken yet, and what a
// Received costs as it is carried.
class WatcherBus {
public:
    virtual ~WatcherBus() = default;
    // By default its bytes and ReceivedWatchers::SignalOverhead.
    [[nodiscard]] virtual qint64 costOf(const QByteArray& batch);
    virtual void sendReceived(const QString& client, const QByteArray& bytes) = 0;
    virtual void sendDropped(const QString& client) = 0;
    // `answered` is called once: true when the client answered, false when
    // the ping got no answer in time (it may still be reading).
    virtual void ping(const QString& client, std::function<void(bool answered)> answered) = 0;
    [[nodiscard]] virtual qint64 unsentBytes() const = 0;
};

// The clients that asked for Received, and how far behind each one is: the
// bytes sent to it since the last ping it answered. The bus keeps what a
// client has not read yet, and the console's connection what the bus has
// not taken yet; neither may grow without bound, so a client that falls
// more than MaxBehind behind, or any client while the console's connection
// holds more than MaxUnsent, is sent no more Received: it is told with
// WatchDropped and is no longer a watcher.
class ReceivedWatchers {
public:
    static constexpr qint64 MaxBehind = 16 * 1024 * 1024;
    static constexpr qint64 MaxUnsent = 32 * 1024 * 1024;
    // What a signal costs beyond its bytes: its header, as the bus carries it.
    static constexpr qint64 SignalOverhead = 256;

    explicit ReceivedWatchers(WatcherBus& bus) : m_bus(bus) {}

    // False when it was a watcher already.
    bool add(const QString& client);
    // Gone without a word: it left the bus.
    void remove(const QString& client);
    [[nodiscard]] bool isEmpty() const { return m_watchers.isEmpty(); }
    [[nodiscard]] bool contains(const QString& client) const { return m_watchers.contains(client); }
    [[nodiscard]] QStringList clients() const { return m_watchers.keys(); }
    // How far behind a watcher is, in bytes; 0 for one that is none.
    [[nodiscard]] qint64 behind(const QString& client) const;

    // A batch to every watcher, each alone; one that would fall too far
    // behind is dropped instead. The clients dropped, for the caller.
    QStringList deliver(const QByteArray& batch);

private:
    struct Watcher {
        quint64 id = 0;        // tells a ping of this watch from one of an earlier watch
        qint64 sent = 0;       // bytes sent since it asked
        qint64 confirmed = 0;  // of those, known to be read
        bool pinging = false;  // a ping is on its way
    };
    void pingIfDue(const QString& client, Watcher& w);

    WatcherBus& m_bus;
    QHash<QString, Watcher> m_watchers;
    quint64 m_nextId = 1;
};

}  // namespace quindrel
