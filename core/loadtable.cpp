/*
 * Keeps the on or off choice for the sixteen loads and converts it to and from a bit mask and the
 * five-character frame text, where loadMaskOfFrame() undoes loadFrame().
 */
#include "core/loadtable.h"

#include <algorithm>

namespace quindrel {

bool LoadTable::allOff() const {
    return std::all_of(m_entries.begin(), m_entries.end(), [](qint16 e) { return e == 0; });
}

quint16 LoadTable::mask() const {
    quint16 mask = 0;
    for (int k = 0; k < LoadCount; ++k)
        if (m_entries.at(k) != 0) mask |= quint16(1u << k);
    return mask;
}

void LoadTable::setMask(quint16 mask) {
    for (int k = 0; k < LoadCount; ++k) set(k, (mask >> k) & 1u);
}

// Must run before loadFrame(): with the digits still empty, the frame would be a bare "T".
void DigitTable::fill() {
    static const char digits[] = "0123456789ABCDEF";
    for (int v = 0; v < 16; ++v) m_digits.at(v) = QString(QLatin1Char(digits[v]));
}

namespace {
// The first load is the lowest bit: B0 and B2 on give 1 + 4 = 5.
int nibble(const LoadTable& loads, int first) {
    return loads.entry(first) + 2 * loads.entry(first + 1) + 4 * loads.entry(first + 2) +
           8 * loads.entry(first + 3);
}
}  // namespace

QString loadFrame(const LoadTable& loads, const DigitTable& digits) {
    const QString& bLow = digits.digit(nibble(loads, 0));
    const QString& bHigh = digits.digit(nibble(loads, 4));
    const QString& dLow = digits.digit(nibble(loads, 8));
    const QString& dHigh = digits.digit(nibble(loads, 12));
    return QStringLiteral("T") + bHigh + bLow + dHigh + dLow;
}

std::optional<quint16> loadMaskOfFrame(QByteArrayView frame) {
    if (frame.size() != 5 || frame.front() != 'T') return std::nullopt;
    quint16 bytes = 0;
    for (const char c : frame.sliced(1)) {
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (value < 0) return std::nullopt;
        // Four digits fill the sixteen bits exactly. "T2001" gives 0x2001; swapping its bytes
        // below gives mask 0x0120, loads 5 and 8, which are B5 and D0.
        bytes = quint16(bytes << 4 | value);
    }
    // Port byte B holds loads 0 to 7, port byte D loads 8 to 15.
    return quint16((bytes >> 8) | (bytes & 0xFF) << 8);
}

}  // namespace quindrel
