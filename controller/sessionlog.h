#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace quindrel {

class Console;

// A record of a session on disk: one line per event with a local ISO-8601
// timestamp to the millisecond. Lines collect in memory and go to the file
// at least once a second, when a good amount has collected, and at the end,
// so a stream costs one write a second, not one a tick.
class SessionLog final : public QObject {
    Q_OBJECT
public:
    // Opens `path` for appending as the system does it, creating it, so that
    // a device or a pipe (/dev/stderr) takes the log too and two writers
    // never overwrite each other's lines; null with the reason in `error`.
    // Needs no event loop.
    [[nodiscard]] static std::unique_ptr<QFile> openFile(const QString& path, QString* error);
    // The log on a file opened so; `path` names it in messages.
    SessionLog(std::unique_ptr<QFile> file, const QString& path);
    // Both at once; null with the reason in `error`.
    [[nodiscard]] static std::unique_ptr<SessionLog> open(const QString& path, QString* error);
    ~SessionLog() override;

    // Records what the console sends, receives and does to the port.
    void attach(const Console& console);
    // Writes out what has collected. A failing write is reported once on
    // standard error; the lines it held are lost and the console goes on.
    void flush();
    [[nodiscard]] bool hasFailed() const { return m_failed; }

    void record(const char* event, const QByteArray& text = {});
    // Bytes as text, escaped.
    void recordBytes(const char* event, const QByteArray& bytes);

private:
    void startLine(const char* event);

    // Kept apart: a QFile opened on a descriptor forgets its name.
    QString m_path;
    std::unique_ptr<QFile> m_file;
    QByteArray m_pending;
    QTimer m_flushTimer;
    bool m_failed = false;
    static constexpr qsizetype FlushAt = 256 * 1024;
};

}  // namespace quindrel
