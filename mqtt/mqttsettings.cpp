/*
 * Checks and converts the MQTT settings a user gives as text: broker address, console name,
 * discovery prefix, password file and certificate file. The name and prefix checks share one set
 * of ASCII characters, which also shapes the default name made from the host name. Both file
 * checks go through readOwnFile() and pass its refusal on as the error, but only the password file
 * must also pass tests of owner, mode and size.
 */
#include "mqtt/mqttsettings.h"

#include "settings/ownfile.h"

#include <QStringList>

#include <algorithm>

namespace quindrel {

namespace {

bool isNameCharacter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
           c == QLatin1Char('-');
}

// Writes `port` only on success: "0", "65536" and an empty text all return false and leave it as
// it was.
bool portOf(QStringView text, quint16* port) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value < 1 || value > 65535) return false;
    *port = quint16(value);
    return true;
}

// A password file is a line or two, never more.
constexpr qsizetype MaxPasswordFileBytes = 4096;

}  // namespace

bool parseBrokerAddress(const QString& text, QString* host, quint16* port) {
    *port = 0;
    QStringView rest = text;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        // Refuses a missing "]" (-1) and empty brackets (1). "[::1]:8883" has it at 4, which gives
        // the host "::1" and leaves ":8883".
        if (close < 2) return false;
        *host = rest.mid(1, close - 1).toString();
        rest = rest.mid(close + 1);
        if (rest.isEmpty()) return true;
        return rest.startsWith(QLatin1Char(':')) && portOf(rest.mid(1), port);
    }
    // One colon parts host and port. "::1" has its first at 0 and its last at 1, so the whole text
    // is the host.
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    // A bare IPv6 address has colons of its own and takes no port.
    if (colon >= 0 && rest.indexOf(QLatin1Char(':')) == colon) {
        *host = rest.left(colon).toString();
        // A colon with nothing after it, as in "broker:", is refused rather than read as no port.
        if (!portOf(rest.mid(colon + 1), port)) return false;
    } else {
        *host = rest.toString();
    }
    return !host->isEmpty() && !host->contains(QLatin1Char(' '));
}

bool isMqttName(const QString& name) {
    return !name.isEmpty() && name.size() <= MqttSettings::MaxNameLength &&
           std::all_of(name.cbegin(), name.cend(), isNameCharacter);
}

QString mqttNameFromHost(const QString& hostName) {
    QString name = hostName.section(QLatin1Char('.'), 0, 0).left(MqttSettings::MaxNameLength);
    // Each bad character becomes one "_", so the length cut above still holds: "lab pc.example"
    // gives "lab_pc".
    for (QChar& c : name)
        if (!isNameCharacter(c)) c = QLatin1Char('_');
    return name.isEmpty() ? QStringLiteral("quindrel") : name;
}

bool isDiscoveryPrefix(const QString& prefix) {
    if (prefix.isEmpty() || prefix.size() > MqttSettings::MaxNameLength) return false;
    // A leading, trailing or doubled "/" yields an empty level, which the check below refuses.
    const QStringList levels = prefix.split(QLatin1Char('/'));
    return std::all_of(levels.cbegin(), levels.cend(), [](const QString& level) {
        return !level.isEmpty() && std::all_of(level.cbegin(), level.cend(), isNameCharacter);
    });
}

bool readPasswordFile(const QString& path, QString* password, QString* error) {
    // One byte over the limit is asked for, so that a file that is too long shows in the bytes
    // read as well as in `size`.
    const OwnFile file = readOwnFile(path, MaxPasswordFileBytes + 1);
    const auto refuse = [error](const QString& why) {
        *error = why;
        return false;
    };
    if (!file.refusal.isEmpty()) return refuse(file.refusal);
    if (!file.ownedByUser)
        return refuse(QStringLiteral("it belongs to another user (uid %1); it must be yours")
                          .arg(file.owner));
    // Any right for group or others refuses the file: 0640 leaves 040, 0600 leaves 0.
    if (file.mode & 077)
        return refuse(QStringLiteral("others may read or change it (mode %1); chmod 600 it")
                          .arg(file.mode & 0777, 4, 8, QLatin1Char('0')));
    if (file.size > MaxPasswordFileBytes || file.bytes.size() > MaxPasswordFileBytes)
        return refuse(QStringLiteral("larger than %1 bytes").arg(MaxPasswordFileBytes));
    QByteArray bytes = file.bytes;
    // "abc\r\n" is cut to "abc\r" and then to "abc". An empty file gives an empty password and
    // still succeeds.
    const qsizetype end = bytes.indexOf('\n');
    if (end >= 0) bytes.truncate(end);
    if (bytes.endsWith('\r')) bytes.chop(1);
    *password = QString::fromUtf8(bytes);
    return true;
}

bool checkCertificateAuthority(const QString& path, QString* error) {
    // Only the refusal matters here, so a single byte is asked for and the content is not judged.
    const OwnFile file = readOwnFile(path, 1);
    *error = file.refusal;
    return file.refusal.isEmpty();
}

}  // namespace quindrel
