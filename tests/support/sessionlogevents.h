#pragma once

#include "support/files.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

namespace quindrel::test {

// What a session log's lines say after their time stamps
// ("2024-05-01T12:00:00.000+02:00 "). A line without a stamp, an empty one
// among them, is kept whole behind "unstamped: ", so that a comparison
// fails on it; nothing after the last line end is no line.
[[nodiscard]] inline QList<QByteArray> loggedEvents(const QByteArray& text) {
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d $"));
    QList<QByteArray> lines = text.split('\n');
    if (lines.last().isEmpty()) lines.removeLast();
    QList<QByteArray> events;
    for (const QByteArray& line : lines) {
        const bool stamped = stamp.match(QString::fromLatin1(line.left(30))).hasMatch();
        events.append(stamped ? line.mid(30) : "unstamped: " + line);
    }
    return events;
}

// The same of the log file at `path`.
[[nodiscard]] inline QList<QByteArray> loggedEventsIn(const QString& path) {
    return loggedEvents(readBytes(path));
}

}  // namespace quindrel::test
