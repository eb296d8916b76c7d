#pragma once

#include "core/loadnames.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace quindrel {

class Console;

// A record of a session on disk: one line per event with a local ISO-8601
// timestamp to the millisecond. The console's thread only appends each event,
// raw, to a bounded queue; a writer thread of the log's own stamps, escapes
// and writes it, at least once a second, when a good amount has collected,
// and at the end. A file that stops taking lines (a pipe nobody reads, a
// full disk) costs lines, never the console's time: past the bound new lines
// are dropped and a gap line says how many once there is room again.
class SessionLog final : public QObject {
    Q_OBJECT
public:
    // Opens `path` for appending as the system does it, creating it, so that
    // a device or a pipe (/dev/stderr) takes the log too and two writers
    // never overwrite each other's lines; null with the reason in `error`.
    // Never waits: a FIFO that nobody reads is refused. Needs no event loop.
    [[nodiscard]] static std::unique_ptr<QFile> openFile(const QString& path, QString* error);
    // The log on a file opened so; `path` names it in messages. At most
    // `queueBound` bytes of events wait for the writer.
    SessionLog(std::unique_ptr<QFile> file, const QString& path,
               qsizetype queueBound = DefaultQueueBound);
    // Both at once; null with the reason in `error`.
    [[nodiscard]] static std::unique_ptr<SessionLog> open(const QString& path, QString* error);
    // close(), unless done.
    ~SessionLog() override;

    // Records what the console sends, receives and does to the port, and
    // each load an interlock switches off ("interlock B0 off for B1").
    void attach(const Console& console);
    // A frame's line names the loads it has on that the names file names:
    // "sent T2001 (B0 Pump, B5 Lamp)", each name escaped as bytes are, a
    // comma in it too.
    void setLoadNames(const LoadNames& names) { m_names = names; }
    // Waits until the writer has written what has been recorded so far, or
    // has lost it to a failing write, for at most `waitMs`; false when the
    // file did not take it in time. For the end of the program and for tests:
    // a file that is not read holds the caller for the whole wait.
    bool flush(int waitMs = EndWaitMs);
    // Records `end`, waits for the writer as flush() does and stops it; a
    // writer still held by its file after that is left to the process's end.
    // Nothing is recorded afterwards.
    void close();
    // Lines have been lost (a failing write, or a file that did not keep
    // up), and standard error has been told.
    [[nodiscard]] bool hasFailed() const;

    // `event` is a string that outlives the log (a literal); `text` is
    // written as it is, `bytes` escaped.
    void record(const char* event, const QByteArray& text = {});
    void recordBytes(const char* event, const QByteArray& bytes);

    // How long the end waits for a file that does not take the last lines.
    static constexpr int EndWaitMs = 1500;
    static constexpr qsizetype DefaultQueueBound = 8 * 1024 * 1024;

    // The writer thread's side of the file, one file per platform.
    struct Written {
        qint64 bytes = 0;
        // Why not all, when not all.
        QString error;
    };
    // Called by the writer thread before it first writes.
    static void prepareWriterThread();
    // Writes `size` bytes. A pipe that is full is waited on, asking
    // `keepWaiting` about every 100 ms whether to go on.
    [[nodiscard]] static Written writeToFile(QFile& file, const char* data, qint64 size,
                                             const std::function<bool()>& keepWaiting);

    // What the console's thread and the writer share.
    struct Shared;

private:
    void append(int kind, const char* event, const QByteArray& payload, bool last);

    std::shared_ptr<Shared> m_shared;
    LoadNames m_names;
    // Owns the file; left running, and not deleted, when the end gives up on it.
    QThread* m_writer = nullptr;
    bool m_closed = false;
};

}  // namespace quindrel
