#include "scripting/receivedwatchers.h"

#include <algorithm>

namespace quindrel {

qint64 WatcherBus::costOf(const QByteArray& batch) {
    return batch.size() + ReceivedWatchers::SignalOverhead;
}

bool ReceivedWatchers::add(const QString& client) {
    if (m_watchers.contains(client)) return false;
    Watcher w;
    w.id = m_nextId++;
    m_watchers.insert(client, w);
    return true;
}

void ReceivedWatchers::remove(const QString& client) { m_watchers.remove(client); }

qint64 ReceivedWatchers::behind(const QString& client) const {
    const auto it = m_watchers.constFind(client);
    return it == m_watchers.cend() ? 0 : it->sent - it->confirmed;
}

QStringList ReceivedWatchers::deliver(const QByteArray& batch) {
    const qint64 cost = m_bus.costOf(batch);
    QStringList dropped;
    for (auto it = m_watchers.begin(); it != m_watchers.end();) {
        const QString client = it.key();
        Watcher& w = it.value();
        // Every copy counts against the connection's bound, each watcher's
        // against its own.
        if (w.sent - w.confirmed + cost > MaxBehind || m_bus.unsentBytes() + cost > MaxUnsent) {
            it = m_watchers.erase(it);
            m_bus.sendDropped(client);
            dropped.append(client);
            continue;
        }
        m_bus.sendReceived(client, batch);
        w.sent += cost;
        pingIfDue(client, w);
        ++it;
    }
    return dropped;
}

void ReceivedWatchers::pingIfDue(const QString& client, Watcher& w) {
    if (w.pinging) return;
    w.pinging = true;
    // The bus hands a client its messages in the order they were sent: the
    // ping's answer says that everything before it has been read.
    const qint64 at = w.sent;
    const quint64 id = w.id;
    m_bus.ping(client, [this, client, id, at](bool answered) {
        const auto it = m_watchers.find(client);
        if (it == m_watchers.end() || it->id != id) return;
        it->pinging = false;
        if (answered) it->confirmed = std::max(it->confirmed, at);
    });
}

}  // namespace quindrel
