#pragma once

#include <QByteArray>
#include <QString>

namespace quindrel {

// Text crosses the wire and the settings file one byte a character in an 8-bit
// code page (Latin-1). A character outside it becomes "?".
[[nodiscard]] inline QByteArray toCodePage(const QString& text) { return text.toLatin1(); }
[[nodiscard]] inline QString fromCodePage(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

}  // namespace quindrel
