/*
 * Reads a settings text strictly, part by part from left to right, and gives up at the first part
 * that does not fit. No spaces are trimmed, so "9600, n,8,1" is refused because its parity part
 * has two characters. A caller gets a complete configuration or nothing.
 */
#include "core/lineconfig.h"

#include <QStringList>

namespace quindrel {

namespace {

// Needed because toInt by itself would also take a sign or surrounding spaces, as in "+9600".
bool allDigits(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

std::optional<Parity> parityFromLetter(const QString& s) {
    if (s.size() != 1) return std::nullopt;
    switch (s.at(0).toUpper().toLatin1()) {
        case 'N': return Parity::None;
        case 'E': return Parity::Even;
        case 'O': return Parity::Odd;
        case 'M': return Parity::Mark;
        case 'S': return Parity::Space;
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<LineConfig> parseSettingsText(const QString& text) {
    // Keeps empty parts, so "9600,,8,1" still has four and fails at the parity.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) return std::nullopt;

    LineConfig config;
    if (!allDigits(parts[0])) return std::nullopt;
    bool ok = false;
    config.baudRate = parts[0].toInt(&ok);
    // `ok` is false for digits too large for an int; the second test refuses "0".
    if (!ok || config.baudRate <= 0) return std::nullopt;

    const auto parity = parityFromLetter(parts[1]);
    if (!parity) return std::nullopt;
    config.parity = *parity;

    if (parts[2].size() != 1 || parts[2].at(0) < QLatin1Char('5') ||
        parts[2].at(0) > QLatin1Char('8'))
        return std::nullopt;
    config.dataBits = parts[2].at(0).digitValue();

    // Compared as text, so "1.0" or "02" is refused.
    if (parts[3] == QLatin1String("1"))
        config.stopBits = StopBits::One;
    else if (parts[3] == QLatin1String("1.5"))
        config.stopBits = StopBits::OneAndHalf;
    else if (parts[3] == QLatin1String("2"))
        config.stopBits = StopBits::Two;
    else
        return std::nullopt;
    return config;
}

}  // namespace quindrel
