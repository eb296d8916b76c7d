#include "controller/sessionlog.h"

#include "controller/console.h"
#include "core/escapes.h"
#include "core/names.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quindrel {

namespace {

// An event as the console's thread queues it: this header, then `size`
// bytes of text. A gap has no text; its size is the number of lines lost.
enum Kind : int { Text, Bytes, Gap };
struct Header {
    qint64 msecs;
    const char* event;
    qint64 size;
    int kind;
};

constexpr const char* NotFastEnough = "it does not take the lines fast enough";

// The writer starts before the second is up once this much has collected.
constexpr qsizetype WriteAt = 256 * 1024;
// What the writer formats before it writes, so that a long queue does not
// take four times its size again as text.
constexpr qsizetype ChunkAt = 64 * 1024;

// Local time to the millisecond with its offset from UTC, so that lines
// from either side of a clock change still sort and compare. The offset
// can change only on a whole second: the rest is reused within one.
class Stamper {
public:
    void append(QByteArray& out, qint64 msecs) {
        const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
        if (second != m_second) {
            m_second = second;
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(second * 1000);
            const QDate day = at.date();
            const QTime time = at.time();
            const int offset = at.offsetFromUtc();
            const int minutes = std::abs(offset) / 60;
            m_before =
                std::snprintf(m_head, sizeof m_head, "%04d-%02d-%02dT%02d:%02d:%02d.", day.year(),
                              day.month(), day.day(), time.hour(), time.minute(), time.second());
            m_after = std::snprintf(m_tail, sizeof m_tail, "%c%02d:%02d ", offset < 0 ? '-' : '+',
                                    minutes / 60, minutes % 60);
        }
        const int ms = int(msecs - m_second * 1000);
        const char digits[3] = {char('0' + ms / 100), char('0' + ms / 10 % 10),
                                char('0' + ms % 10)};
        out.append(m_head, m_before);
        out.append(digits, 3);
        out.append(m_tail, m_after);
    }

private:
    qint64 m_second = std::numeric_limits<qint64>::min();
    char m_head[32] = {};
    char m_tail[16] = {};
    int m_before = 0;
    int m_after = 0;
};

// A message as the log writes bytes; a long one by its start.
QByteArray named(const QByteArray& message) {
    constexpr qsizetype Shown = 32;
    if (message.size() <= Shown) return escaped(message);
    return escaped(message.left(Shown)) + "...";
}

// What a close kept from the line, in the order it was written: "at the
// close: 96 bytes the system held for the line; the last 3 of the 5 bytes
// of T0300; 2 messages from T0700 to cmd".
QByteArray unsentText(const Unsent& unsent) {
    QList<QByteArray> parts;
    if (unsent.heldBytes > 0)
        parts << QByteArray::number(unsent.heldBytes) + " bytes the system held for the line";
    if (!unsent.cut.isEmpty())
        parts << "the last " + QByteArray::number(unsent.cutBytes) + " of the " +
                     QByteArray::number(unsent.cut.size()) + " bytes of " + named(unsent.cut);
    if (unsent.dropped.size() == 1) parts << named(unsent.dropped.first());
    if (unsent.dropped.size() > 1)
        parts << QByteArray::number(unsent.dropped.size()) + " messages from " +
                     named(unsent.dropped.first()) + " to " + named(unsent.dropped.last());
    return "at the close: " + parts.join("; ");
}

}  // namespace

// What the console's thread and the writer thread share. The writer holds
// it too, so that a writer left behind at the end still has it.
struct SessionLog::Shared {
    QString path;
    std::unique_ptr<QFile> file;
    qsizetype bound = 0;

    QMutex mutex;
    QWaitCondition wake;      // to the writer
    QWaitCondition progress;  // to a flush
    // Under the mutex:
    QByteArray queue;
    qint64 appended = 0;  // bytes of events ever queued
    qint64 done = 0;      // of those, written or lost
    qint64 dropped = 0;   // lines refused since the last one queued
    qint64 firstDroppedMs = 0;
    bool flushAsked = false;
    bool stopping = false;
    bool finished = false;

    // A full pipe is waited on no longer.
    std::atomic<bool> givingUp{false};
    std::atomic<bool> failed{false};

    // The writer's own.
    Stamper stamper;
    QByteArray out;
    qint64 unwrittenLines = 0;
    qint64 firstUnwrittenMs = 0;
    bool midLine = false;

    void run();
    void writeBatch(const QByteArray& batch);
    void writeChunk(qint64 lines);
    void appendGap(QByteArray& to, qint64 msecs, qint64 lines, const char* why);
    bool keepWaiting();
    void report(const QString& why);
};

void SessionLog::Shared::report(const QString& why) {
    // Once for the log: a file that fails fails again.
    if (failed.exchange(true)) return;
    std::fprintf(stderr, "quindrel: session log %s: %s; lines are being lost\n", qPrintable(path),
                 qPrintable(why));
}

bool SessionLog::Shared::keepWaiting() {
    if (givingUp.load()) return false;
    bool refusing;
    {
        const QMutexLocker lock(&mutex);
        refusing = dropped > 0;
    }
    if (refusing) report(QString::fromLatin1(NotFastEnough));
    return true;
}

void SessionLog::Shared::appendGap(QByteArray& to, qint64 msecs, qint64 lines, const char* why) {
    stamper.append(to, msecs);
    to += QByteArray::number(lines);
    to += lines == 1 ? " line lost: " : " lines lost: ";
    to += why;
    to += '\n';
}

void SessionLog::Shared::run() {
    prepareWriterThread();
    QByteArray batch;
    QMutexLocker lock(&mutex);
    for (;;) {
        const QDeadlineTimer due(1000);
        while (!stopping && !flushAsked && queue.size() < WriteAt && wake.wait(&mutex, due)) {
        }
        flushAsked = false;
        if (queue.isEmpty()) {
            if (stopping) break;
            progress.wakeAll();
            continue;
        }
        // The console's thread goes on with the buffer this batch left.
        batch.swap(queue);
        lock.unlock();
        writeBatch(batch);
        batch.resize(0);
        lock.relock();
    }
    file->close();
    finished = true;
    progress.wakeAll();
}

void SessionLog::Shared::writeBatch(const QByteArray& batch) {
    qsizetype at = 0;
    qsizetype accounted = 0;
    qint64 lines = 0;
    while (at < batch.size()) {
        Header h;
        std::memcpy(&h, batch.constData() + at, sizeof h);
        at += sizeof h;
        if (h.kind == Gap) {
            appendGap(out, h.msecs, h.size, "the log could not keep up");
            report(QString::fromLatin1(NotFastEnough));
        } else {
            stamper.append(out, h.msecs);
            out += h.event;
            if (h.kind == Bytes) {
                out += ' ';
                appendEscaped(out, batch.constData() + at, qsizetype(h.size));
            } else if (h.size > 0) {
                out += ' ';
                out.append(batch.constData() + at, qsizetype(h.size));
            }
            out += '\n';
            at += qsizetype(h.size);
        }
        ++lines;
        if (out.size() >= ChunkAt || at == batch.size()) {
            writeChunk(lines);
            lines = 0;
            out.resize(0);
            {
                const QMutexLocker lock(&mutex);
                done += at - accounted;
            }
            accounted = at;
            progress.wakeAll();
        }
    }
}

void SessionLog::Shared::writeChunk(qint64 lines) {
    const auto keep = [this] { return keepWaiting(); };
    // Lines a failed write lost: said in the file once it takes lines again.
    if (unwrittenLines > 0) {
        QByteArray gap;
        if (midLine) gap += '\n';
        appendGap(gap, firstUnwrittenMs, unwrittenLines, "the log could not be written");
        const Written w = writeToFile(*file, gap.constData(), gap.size(), keep);
        if (w.bytes > 0) midLine = gap.at(w.bytes - 1) != '\n';
        if (w.bytes < gap.size()) {
            unwrittenLines += lines;
            report(w.error);
            return;
        }
        unwrittenLines = 0;
    }
    const Written w = writeToFile(*file, out.constData(), out.size(), keep);
    if (w.bytes > 0) midLine = out.at(w.bytes - 1) != '\n';
    if (w.bytes == out.size()) return;
    const qint64 whole = std::count(out.cbegin(), out.cbegin() + w.bytes, '\n');
    if (unwrittenLines == 0) firstUnwrittenMs = QDateTime::currentMSecsSinceEpoch();
    unwrittenLines += lines - whole;
    report(w.error);
}

std::unique_ptr<SessionLog> SessionLog::open(const QString& path, QString* error) {
    std::unique_ptr<QFile> file = openFile(path, error);
    if (!file) return nullptr;
    return std::make_unique<SessionLog>(std::move(file), path);
}

namespace {

class WriterThread final : public QThread {
public:
    explicit WriterThread(std::shared_ptr<SessionLog::Shared> shared)
        : m_shared(std::move(shared)) {}

private:
    void run() override;
    std::shared_ptr<SessionLog::Shared> m_shared;
};

}  // namespace

void WriterThread::run() { m_shared->run(); }

SessionLog::SessionLog(std::unique_ptr<QFile> file, const QString& path, qsizetype queueBound)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->path = path;
    m_shared->file = std::move(file);
    m_shared->bound = queueBound;
    m_shared->queue.reserve(WriteAt + 4096);
    m_writer = new WriterThread(m_shared);
    m_writer->setObjectName(QStringLiteral("session log"));
    m_writer->start();
    record("start");
}

SessionLog::~SessionLog() { close(); }

bool SessionLog::hasFailed() const { return m_shared->failed.load(); }

void SessionLog::attach(const Console& console) {
    connect(&console, &Console::frameSent, this, [this, &console](const QByteArray& frame) {
        if (m_names.isEmpty()) return recordBytes("sent", frame);
        QByteArray text = escaped(frame);
        const char* between = " (";
        for (int k = 0; k < LoadCount; ++k) {
            if (console.loadTable().entry(k) == 0 || m_names.nameOf(k).isEmpty()) continue;
            text += between + loadName(k).toUtf8() + ' ' + escapedListEntry(m_names.nameOf(k));
            between = ", ";
        }
        if (*between == ',') text += ')';
        record("sent", text);
    });
    connect(&console, &Console::interlockedOff, this, [this](quint16 loads, int forLoad) {
        QByteArray text;
        for (int k = 0; k < LoadCount; ++k)
            if (loads & (1u << k)) text += escaped(m_names.labelled(k).toUtf8()) + ' ';
        record("interlock", text + "off for " + escaped(m_names.labelled(forLoad).toUtf8()));
    });
    connect(&console, &Console::commandSent, this,
            [this](const QByteArray& text) { recordBytes("command", text); });
    connect(&console, &Console::notSent, this,
            [this](const Unsent& unsent) { record("not sent", unsentText(unsent)); });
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
    connect(&console, &Console::reconnectedAllOff, this,
            [this](const QString& port, const QString& device, const QString& reason) {
                record("reconnected with every load off",
                       connectFailureText(port, device, reason).toUtf8());
            });
    connect(&console, &Console::reopenedForAllOff, this,
            [this](const QString& device, const QString& port) {
                record("reopened for the all-off frame", portAndDevice(port, device).toUtf8());
            });
    connect(&console, &Console::allOffUndelivered, this,
            [this](const QString& device, CommError, const QString& port, const QString& reason) {
                record("all-off frame not delivered",
                       connectFailureText(port, device, reason).toUtf8());
            });
    connect(&console, &Console::settingsNotSaved, this,
            [this](const QString& reason) { record("settings not saved", reason.toUtf8()); });
}

void SessionLog::record(const char* event, const QByteArray& text) {
    append(Text, event, text, false);
}

void SessionLog::recordBytes(const char* event, const QByteArray& bytes) {
    append(Bytes, event, bytes, false);
}

void SessionLog::append(int kind, const char* event, const QByteArray& payload, bool last) {
    if (m_closed) return;
    Shared& s = *m_shared;
    // The moment of the event, not of the write.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qsizetype size = qsizetype(sizeof(Header)) + payload.size();
    bool wakeWriter = false;
    {
        const QMutexLocker lock(&s.mutex);
        if (!last && s.appended - s.done + size > s.bound) {
            if (s.dropped++ == 0) s.firstDroppedMs = now;
            return;
        }
        const qsizetype before = s.queue.size();
        if (s.dropped > 0) {
            const Header gap{s.firstDroppedMs, nullptr, s.dropped, Gap};
            s.queue.append(reinterpret_cast<const char*>(&gap), sizeof gap);
            s.appended += sizeof gap;
            s.dropped = 0;
        }
        const Header h{now, event, payload.size(), kind};
        s.queue.append(reinterpret_cast<const char*>(&h), sizeof h);
        s.queue.append(payload);
        s.appended += size;
        wakeWriter = before < WriteAt && s.queue.size() >= WriteAt;
    }
    if (wakeWriter) s.wake.wakeOne();
}

bool SessionLog::flush(int waitMs) {
    Shared& s = *m_shared;
    const QMutexLocker lock(&s.mutex);
    const qint64 target = s.appended;
    s.flushAsked = true;
    s.wake.wakeOne();
    const QDeadlineTimer deadline(waitMs);
    while (s.done < target && !s.finished && s.progress.wait(&s.mutex, deadline)) {
    }
    return s.done >= target || s.finished;
}

void SessionLog::close() {
    if (m_closed) return;
    // Past the bound too: with the gap before it, the last line says where
    // the log ends.
    append(Text, "end", {}, true);
    m_closed = true;
    flush(EndWaitMs);
    Shared& s = *m_shared;
    bool finished;
    {
        const QMutexLocker lock(&s.mutex);
        // What the file has not taken by now is lost: a full pipe is waited
        // on no longer.
        s.givingUp = true;
        s.stopping = true;
        s.wake.wakeOne();
        const QDeadlineTimer deadline(500);
        while (!s.finished && s.progress.wait(&s.mutex, deadline)) {
        }
        finished = s.finished;
    }
    // A write the system holds (a file system that hangs) cannot be cut
    // short: that writer is left running, and the process's end takes it.
    if (finished) {
        m_writer->wait();
        delete m_writer;
    }
    m_writer = nullptr;
}

}  // namespace quindrel
