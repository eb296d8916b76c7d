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
    // Opens `path` for appending, creating it; null with the reason in `error`.
    [[nodiscard]] static std::unique_ptr<SessionLog> open(const QString& path, QString* error);
    // Whether `path` can be opened so, without keeping it open; for checks
    // before the program has an event loop.
    [[nodiscard]] static bool canAppend(const QString& path, QString* error);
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
    explicit SessionLog(const QString& path);
    void startLine(const char* event);

    // Kept apart: a QFile opened on a descriptor forgets its name.
    QString m_path;
    QFile m_file;
    QByteArray m_pending;
    QTimer m_flushTimer;
    bool m_failed = false;
    static constexpr qsizetype FlushAt = 256 * 1024;
};

}  // namespace quindrel
