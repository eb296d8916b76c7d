/*
 * Checks and converts the text and the file that describe a broker connection: an address is split
 * into host and port, a client name is tested or derived from the machine's name, and a password
 * is read from disk. The functions keep no state between calls and report through their return
 * value and the pointers they are given. One character test serves both name functions, so a
 * derived name passes the check too. Callers must look at the result first, because a refused
 * address may already have written the host.
 */
#include "mqtt/mqttsettings.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quindrel {

namespace {

bool isNameCharacter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
           c == QLatin1Char('-');
}

// Writes the port only on success. Empty text is no number, so "HOST:" is refused rather than
// given port 0.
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
        // Below 2 means no bracket (-1) or an empty "[]" (1). For "[::1]:1883" it is 4, so the
        // host is the 3 characters "::1".
        if (close < 2) return false;
        *host = rest.mid(1, close - 1).toString();
        rest = rest.mid(close + 1);
        if (rest.isEmpty()) return true;
        return rest.startsWith(QLatin1Char(':')) && portOf(rest.mid(1), port);
    }
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    // A bare IPv6 address has colons of its own and takes no port.
    if (colon >= 0 && rest.indexOf(QLatin1Char(':')) == colon) {
        *host = rest.left(colon).toString();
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
    for (QChar& c : name)
        if (!isNameCharacter(c)) c = QLatin1Char('_');
    // Empty for an empty host name or one that starts with a dot.
    return name.isEmpty() ? QStringLiteral("quindrel") : name;
}

bool readPasswordFile(const QString& path, QString* password, QString* error) {
    // Opened before it is looked at, so that what is checked is what is read;
    // without waiting, so that a FIFO cannot hold the start.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The reason is built from errno before this runs, so close() cannot change it first.
    const auto refuse = [fd, error](const QString& why) {
        ::close(fd);
        *error = why;
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return refuse(QStringLiteral("not a regular file"));
    if (st.st_uid != ::geteuid())
        return refuse(
            QStringLiteral("it belongs to another user (uid %1); it must be yours").arg(st.st_uid));
    // Any group or other bit refuses: 0640 leaves 040, 0600 leaves 0.
    if (st.st_mode & 077)
        return refuse(QStringLiteral("others may read or change it (mode %1); chmod 600 it")
                          .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
    if (st.st_size > MaxPasswordFileBytes)
        return refuse(QStringLiteral("larger than %1 bytes").arg(MaxPasswordFileBytes));
    QByteArray bytes(MaxPasswordFileBytes, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
        // A read may return less than asked, so it goes on to the end of the file or a full
        // buffer, which also bounds a file that grew after fstat().
        if (n == 0 || (got += n) == bytes.size()) break;
    }
    ::close(fd);
    bytes.truncate(got);
    const qsizetype end = bytes.indexOf('\n');
    if (end >= 0) bytes.truncate(end);
    // Takes the rest of a CR LF line end. An empty file or first line gives an empty password and
    // still succeeds.
    if (bytes.endsWith('\r')) bytes.chop(1);
    *password = QString::fromUtf8(bytes);
    return true;
}

}  // namespace quindrel
