/*
 * Turns load and port numbers into the texts the operator sees and reads such texts back,
 * answering with an empty result, or 0 for a port field, when a text does not fit.
 */
#include "core/names.h"

#include "core/loadtable.h"

#include <algorithm>

namespace quindrel {

QString loadName(int load) { return QLatin1Char(load < 8 ? 'B' : 'D') + QString::number(load % 8); }

std::optional<int> loadNumberOf(QStringView text) {
    for (int k = 0; k < LoadCount; ++k)
        if (text.compare(loadName(k), Qt::CaseInsensitive) == 0) return k;
    bool ok = false;
    const uint number = text.toUInt(&ok, 10);
    if (ok && number < uint(LoadCount)) return int(number);
    return std::nullopt;
}

std::optional<int> plainNumber(QStringView text, int most) {
    // Ten digits at most keep the sum below well inside qint64, so it cannot overflow before it is
    // compared with the limit.
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > most) return std::nullopt;
    return int(value);
}

QString portFieldName(int port) { return QStringLiteral("Comm") + QString::number(port); }

int portNumberOf(QStringView portField) {
    for (int n = 1; n <= FieldPorts; ++n)
        if (portField == portFieldName(n)) return n;
    return 0;
}

QString comPortName(QStringView text) {
    QStringView name = text.trimmed();
    if (name.startsWith(u"\\\\.\\")) name = name.mid(4);
    // Four characters at least leave one after "COM", which front() below needs.
    if (name.size() < 4 || !name.startsWith(u"COM", Qt::CaseInsensitive)) return {};
    const QStringView digits = name.mid(3);
    // Windows numbers them from 1; a leading zero or a sign is no port's name.
    if (digits.front() == u'0' ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return {};
    bool ok = false;
    const uint number = digits.toUInt(&ok);
    // toUInt() fails on a number too large for it, so a long run of digits is refused and does not
    // wrap round to a valid port.
    if (!ok || number > MaxComPort) return {};
    return QStringLiteral("COM") + QString::number(number);
}

}  // namespace quindrel
