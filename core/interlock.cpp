/*
 * Words interlock groups for people and finds a group that a request asks too much of. Sets of
 * loads are bit masks, and labels() reads them from bit 0 up, so names come in load order.
 */
#include "core/interlock.h"

#include "core/loadtable.h"
#include "core/names.h"

#include <QStringList>

namespace quindrel {

namespace {

QStringList labels(quint16 loads) {
    QStringList out;
    for (int k = 0; k < LoadCount; ++k)
        if (loads & (1u << k)) out << loadName(k);
    return out;
}

}  // namespace

QString interlockText(const Interlock& group) {
    QString text = labels(group.loads).join(QLatin1Char(' '));
    if (group.waitMs > 0) text += QStringLiteral(" wait %1").arg(group.waitMs);
    return text;
}

QString loadList(quint16 loads) {
    QStringList names = labels(loads);
    // Returns early for no load (an empty text) or one (its bare name), as takeLast() needs a list
    // that is not empty.
    if (names.size() < 2) return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString interlockedWithText(const QList<Interlock>& groups, int load) {
    const quint16 bit = quint16(1u << load);
    // The first group that holds the load decides; later ones are not looked at.
    for (const Interlock& group : groups)
        if (group.loads & bit)
            return QStringLiteral("interlocked with ") + loadList(group.loads & ~bit);
    return {};
}

std::optional<Interlock> groupAskedTwice(const QList<Interlock>& groups, quint16 loads) {
    // Counts the loads common to both: request 0b0101 and group 0b0111 share two bits, so that
    // group is returned, while one shared bit passes.
    for (const Interlock& group : groups)
        if (qPopulationCount(quint16(loads & group.loads)) > 1) return group;
    return std::nullopt;
}

QString interlockedRefusalText(const Interlock& group) {
    return QStringLiteral("%1 are interlocked: at most one of them may be on; nothing was changed")
        .arg(loadList(group.loads));
}

}  // namespace quindrel
