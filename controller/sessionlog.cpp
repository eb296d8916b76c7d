#include "controller/sessionlog.h"

#include "controller/console.h"
#include "core/escapes.h"

#include <QDateTime>

#include <cstdio>
#include <cstdlib>

namespace quindrel {

std::unique_ptr<SessionLog> SessionLog::open(const QString& path, QString* error) {
    std::unique_ptr<QFile> file = openFile(path, error);
    if (!file) return nullptr;
    return std::make_unique<SessionLog>(std::move(file), path);
}

SessionLog::SessionLog(std::unique_ptr<QFile> file, const QString& path)
    : m_path(path), m_file(std::move(file)) {
    m_pending.reserve(FlushAt + 4096);
    m_flushTimer.setInterval(1000);
    connect(&m_flushTimer, &QTimer::timeout, this, &SessionLog::flush);
    m_flushTimer.start();
    record("start");
}

SessionLog::~SessionLog() {
    record("end");
    flush();
}

void SessionLog::attach(const Console& console) {
    connect(&console, &Console::frameSent, this,
            [this](const QByteArray& frame) { recordBytes("sent", frame); });
    connect(&console, &Console::commandSent, this,
            [this](const QByteArray& text) { recordBytes("command", text); });
    connect(&console, &Console::bytesTaken, this,
            [this](const QByteArray& bytes) { recordBytes("received", bytes); });
    connect(&console, &Console::connected, this, [this](const QString& port, const QString& line) {
        record("connect", (port + QLatin1Char(' ') + line).toUtf8());
    });
    connect(&console, &Console::disconnected, this,
            [this](const QString& port) { record("disconnect", port.toUtf8()); });
    connect(&console, &Console::portLost, this, [this] { record("port closed by the system"); });
    connect(&console, &Console::portBack, this,
            [this](const QString& device) { record("port back", device.toUtf8()); });
    connect(&console, &Console::connectFailed, this,
            [this](const QString& port, const QString& device, const QString& cause) {
                record("connect failed", connectFailureText(port, device, cause).toUtf8());
            });
    connect(&console, &Console::reopenedForAllOff, this, [this](const QString& device) {
        record("reopened for the all-off frame", device.toUtf8());
    });
    connect(&console, &Console::allOffUndelivered, this,
            [this](const QString& device, CommError why) {
                record("all-off frame not delivered",
                       (device + QStringLiteral(": ") + describe(why)).toUtf8());
            });
}

void SessionLog::startLine(const char* event) {
    // Local time with its offset, so that lines from either side of a
    // clock change still sort and compare.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate day = now.date();
    const QTime time = now.time();
    const int offset = now.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    char stamp[40];
    const int n =
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d ",
                      day.year(), day.month(), day.day(), time.hour(), time.minute(), time.second(),
                      time.msec(), offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    m_pending.append(stamp, n);
    m_pending += event;
}

void SessionLog::record(const char* event, const QByteArray& text) {
    startLine(event);
    if (!text.isEmpty()) {
        m_pending += ' ';
        m_pending += text;
    }
    m_pending += '\n';
    if (m_pending.size() >= FlushAt) flush();
}

void SessionLog::recordBytes(const char* event, const QByteArray& bytes) {
    startLine(event);
    m_pending += ' ';
    appendEscaped(m_pending, bytes.constData(), bytes.size());
    m_pending += '\n';
    if (m_pending.size() >= FlushAt) flush();
}

void SessionLog::flush() {
    if (m_pending.isEmpty()) return;
    const qint64 written = m_file->write(m_pending);
    if (written != m_pending.size() && !m_failed) {
        m_failed = true;
        std::fprintf(stderr, "quindrel: session log %s: %s; lines are being lost\n",
                     qPrintable(m_path), qPrintable(m_file->errorString()));
    }
    m_pending.resize(0);
}

}  // namespace quindrel
