/*
 * Pure text building from the line fields, with no state kept: the settings text made first is
 * what the summary then embeds.
 */
#include "controller/linesettings.h"

namespace quindrel {

QString BuildSettingsText(const LineFieldTexts& fields) {
    // Even with 9600, 8 and 1 gives "9600,E,8,1"; an empty parity keeps its comma: "9600,,8,1".
    const QString parityLetter = fields.parity.isEmpty() ? QString() : fields.parity.left(1);
    return fields.baud + QLatin1Char(',') + parityLetter + QLatin1Char(',') + fields.dataBits +
           QLatin1Char(',') + fields.stopBits;
}

QString summaryText(const QString& portField, const QString& settingsText) {
    return QStringLiteral(" Setting ") + portField + QStringLiteral("  : ") + settingsText;
}

QString connectedText(const QString& portField) {
    return QLatin1Char(' ') + portField + QStringLiteral(" : Connected");
}

QString disconnectedText(const QString& portField) {
    // An empty port field still gives "  : Disconnected".
    return QLatin1Char(' ') + portField + QStringLiteral(" : Disconnected");
}

}  // namespace quindrel
