/*
 * Turns load and port numbers into their names and back; each way back compares the text with the
 * names the forward function builds, so the two directions agree.
 */
#include "core/names.h"

#include "core/loadtable.h"

namespace quindrel {

QString loadName(int load) { return QLatin1Char(load < 8 ? 'B' : 'D') + QString::number(load % 8); }

std::optional<int> loadNumberOf(QStringView text) {
    for (int k = 0; k < LoadCount; ++k)
        if (text.compare(loadName(k), Qt::CaseInsensitive) == 0) return k;
    bool ok = false;
    // The unsigned parse rejects "-1"; "16" parses but fails the range check.
    const uint number = text.toUInt(&ok, 10);
    if (ok && number < uint(LoadCount)) return int(number);
    return std::nullopt;
}

QString portFieldName(int port) { return QStringLiteral("Comm") + QString::number(port); }

int portNumberOf(QStringView portField) {
    for (int n = 1; n <= FieldPorts; ++n)
        if (portField == portFieldName(n)) return n;
    return 0;
}

}  // namespace quindrel
