#pragma once

#include <QString>

namespace quindrel {

// The texts of the five line fields as they stand.
struct LineFieldTexts {
    QString port;
    QString baud;
    QString parity;
    QString dataBits;
    QString stopBits;
};

// Baud, the parity field's first character, data bits and stop bits, joined
// by commas; nothing is checked or trimmed.
[[nodiscard]] QString BuildSettingsText(const LineFieldTexts& fields);
// " Setting " + port field + "  : " + settings text.
[[nodiscard]] QString summaryText(const QString& portField, const QString& settingsText);
[[nodiscard]] QString connectedText(const QString& portField);
[[nodiscard]] QString disconnectedText(const QString& portField);

}  // namespace quindrel
