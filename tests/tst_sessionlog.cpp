// The session log on files that stop taking lines, all of them real: a pipe
// whose reader has gone, a FIFO that stops reading, a FIFO that nobody reads,
// a file past the size limit. The console's thread never waits for any of
// them, the process dies of none of the signals such writes raise, the end
// waits a bounded time, and what is lost is said once and marked in the file.
#include "controller/sessionlog.h"
#include "support/consolerig.h"
#include "support/files.h"
#include "support/patience.h"
#include "support/sessionlogevents.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using quindrel::SessionLog;
using quindrel::test::loggedEvents;
using quindrel::test::readBytes;

namespace {

// Ends the run with a message when the test's thread is held longer than a
// loaded machine explains: a log that blocks would otherwise hang here.
class Watchdog {
public:
    explicit Watchdog(const char* what, int ms = 30000)
        : m_thread([this, what, ms] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_over; }))
                  qFatal("held for %d ms: %s", ms, what);
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_thread;
};

// Standard error into a file while it lives: the log's own reports.
class StderrCapture {
public:
    StderrCapture() : m_path(m_dir.filePath(QStringLiteral("stderr"))), m_saved(::dup(2)) {
        const int fd = ::open(QFile::encodeName(m_path).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() {
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    [[nodiscard]] QList<QByteArray> lines() const {
        QList<QByteArray> said = readBytes(m_path).split('\n');
        said.removeAll(QByteArray());
        return said;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_saved;
};

// A FIFO with a reader that reads only when told, its buffer one page.
struct Fifo {
    Fifo() : path(dir.filePath(QStringLiteral("session.fifo"))) {
        (void)::mkfifo(QFile::encodeName(path).constData(), 0600);
    }
    ~Fifo() {
        if (reader >= 0) ::close(reader);
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    [[nodiscard]] bool openReader() {
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return reader >= 0 && ::fcntl(reader, F_SETPIPE_SZ, 4096) > 0;
    }
    [[nodiscard]] int capacity() const { return ::fcntl(reader, F_GETPIPE_SZ); }
    [[nodiscard]] int waiting() const {
        int n = 0;
        return ::ioctl(reader, FIONREAD, &n) == 0 ? n : -1;
    }
    // Everything until the last writer has closed.
    [[nodiscard]] QByteArray readToEnd() const {
        QByteArray all;
        char buffer[65536];
        for (;;) {
            pollfd p{reader, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return all + "<nothing for 30 s>";
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n == 0) return all;
            if (n > 0) all.append(buffer, n);
        }
    }

    QTemporaryDir dir;
    QString path;
    int reader = -1;
};

const QRegularExpression GapLine(QStringLiteral("^(\\d+) lines? lost: (.*)$"));

QByteArray numbered(int i, char fill, int size) {
    return QByteArray::number(i) + ' ' + QByteArray(size, fill);
}

// Checks that the events are `start`, then numbered lines in order with gap
// lines for `why` between them, then `tail`; the numbered lines written and
// those the gaps count add up to `recorded`.
void checkGaps(const QList<QByteArray>& events, const QByteArray& why, int recorded, char fill,
               int size, const QList<QByteArray>& tail) {
    QVERIFY(events.size() > tail.size());
    QCOMPARE(events.first(), QByteArray("start"));
    QCOMPARE(events.mid(events.size() - tail.size()), tail);
    int written = 0, lost = 0, gaps = 0, last = -1;
    for (const QByteArray& e : events.mid(1, events.size() - 1 - tail.size())) {
        if (const auto gap = GapLine.match(QString::fromLatin1(e)); gap.hasMatch()) {
            QCOMPARE(gap.captured(2).toLatin1(), why);
            lost += gap.captured(1).toInt();
            ++gaps;
            continue;
        }
        QVERIFY2(e.startsWith("received "), e.constData());
        const int i = e.mid(9, e.indexOf(' ', 9) - 9).toInt();
        QVERIFY2(i > last, e.constData());
        QCOMPARE(e.mid(9), numbered(i, fill, size));
        last = i;
        ++written;
    }
    QVERIFY(gaps >= 1);
    QVERIFY(written >= 1);
    QCOMPARE(written + lost, recorded);
}

}  // namespace

class SessionLogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The default actions, whatever was inherited: a write that raised
        // SIGPIPE or SIGXFSZ at this process would end the run.
        for (int s : {SIGPIPE, SIGXFSZ}) QVERIFY(std::signal(s, SIG_DFL) != SIG_ERR);
    }

    // Load names are written as the log writes everything else, escaped, a
    // comma in one too: a name neither breaks the line, nor turns the text
    // after it around, nor passes for another load that is on.
    void loadNamesEscaped() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.log"));
        quindrel::test::ConsoleRig rig;
        rig.open();
        QString error;
        std::unique_ptr<SessionLog> log = SessionLog::open(path, &error);
        QVERIFY2(log, qPrintable(error));
        log->setLoadNames(quindrel::LoadNames::parse(
            u"D3 = Lamp, D7 Heater\nD7 = C:\\bench\u2028\u202Eheat\nB0 = Pump\n", nullptr));
        log->attach(rig.console);
        rig.console.setLoads(0x8801);
        log->close();
        QCOMPARE(loggedEvents(readBytes(path)),
                 (QList<QByteArray>{"start",
                                    "sent T0188 (B0 Pump, D3 Lamp\\x2C D7 Heater, D7 "
                                    "C:\\\\bench\\xE2\\x80\\xA8\\xE2\\x80\\xAEheat)",
                                    "end"}));
    }

    // /dev/stderr into a pipe whose reader then goes: the writes fail, it is
    // said once, and the process goes on.
    void pipeWhoseReaderHasGone() {
        int fds[2];
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        // What /dev/stderr names when standard error is a pipe.
        const QString path = QStringLiteral("/proc/self/fd/%1").arg(fds[1]);
        StderrCapture err;
        QString error;
        auto log = SessionLog::open(path, &error);
        ::close(fds[1]);  // the log's own opening is the only writer now
        QVERIFY2(log, qPrintable(error));
        log->recordBytes("sent", "T0001");
        QVERIFY(log->flush());
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        QVERIFY(n > 0);
        QCOMPARE(loggedEvents(QByteArray(buffer, int(n))),
                 (QList<QByteArray>{"start", "sent T0001"}));
        QVERIFY(!log->hasFailed());

        ::close(fds[0]);
        for (int i = 0; i < 3; ++i) {
            log->recordBytes("sent", "T0000");
            QVERIFY(log->flush());
        }
        QVERIFY(log->hasFailed());
        log.reset();
        QCOMPARE(err.lines(), QList<QByteArray>{"quindrel: session log " + path.toLatin1() +
                                                ": Broken pipe; lines are being lost"});
        sigset_t pending;
        QVERIFY(::sigpending(&pending) == 0);
        QVERIFY(!sigismember(&pending, SIGPIPE));
    }

    // A FIFO whose reader stops reading: recording goes on at full speed,
    // the lines past the queue's bound are dropped and said once, and when
    // the reader reads again a gap line counts them, in its place.
    void fifoThatStopsReading() {
        Fifo fifo;
        QVERIFY(fifo.openReader());
        StderrCapture err;
        QString error;
        auto file = SessionLog::openFile(fifo.path, &error);
        QVERIFY2(file, qPrintable(error));
        SessionLog log(std::move(file), fifo.path, 64 * 1024);
        int recorded = 0;
        {
            Watchdog dog("recording into a FIFO that is not read");
            while (recorded < 2000) log.recordBytes("received", numbered(recorded++, 'x', 1000));
            QTRY_COMPARE_WITH_TIMEOUT(fifo.waiting(), fifo.capacity(), quindrel::test::Patience);
            // Full, and this thread goes on.
            while (recorded < 4000) log.recordBytes("received", numbered(recorded++, 'x', 1000));
            QVERIFY(!log.flush(100));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!err.lines().isEmpty(), quindrel::test::Patience);

        QByteArray text;
        std::thread reading([&] { text = fifo.readToEnd(); });
        QVERIFY(log.flush(30000));
        log.record("after");
        log.close();
        reading.join();
        checkGaps(loggedEvents(text), "the log could not keep up", recorded, 'x', 1000,
                  {"after", "end"});
        QCOMPARE(
            err.lines(),
            QList<QByteArray>{"quindrel: session log " + fifo.path.toLatin1() +
                              ": it does not take the lines fast enough; lines are being lost"});
    }

    // A FIFO that is never read again: the end gives up on it within its
    // bound and says so.
    void fifoNotReadAtTheEnd() {
        Fifo fifo;
        QVERIFY(fifo.openReader());
        StderrCapture err;
        QString error;
        auto log = SessionLog::open(fifo.path, &error);
        QVERIFY2(log, qPrintable(error));
        for (int i = 0; i < 30; ++i) log->recordBytes("received", numbered(i, 'z', 1000));
        QVERIFY(!log->flush(100));
        QTRY_COMPARE_WITH_TIMEOUT(fifo.waiting(), fifo.capacity(), quindrel::test::Patience);
        {
            Watchdog dog("the end waiting for a FIFO that is not read");
            log.reset();
        }
        QCOMPARE(err.lines(), QList<QByteArray>{"quindrel: session log " + fifo.path.toLatin1() +
                                                ": nothing reads it; lines are being lost"});
        // What the FIFO took is the log's beginning.
        char buffer[8192];
        const ssize_t n = ::read(fifo.reader, buffer, sizeof buffer);
        QVERIFY(n > 0);
        QCOMPARE(loggedEvents(QByteArray(buffer, int(n))).first(), QByteArray("start"));
    }

    // Nothing waits for a reader at the start: a FIFO nobody reads is
    // refused at once; a pipe (what /dev/stderr names) opens at once even
    // when its reader has gone, and its writes then fail as above.
    void openingWithoutReader_data() {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("a FIFO nobody reads") << true;
        QTest::newRow("a pipe whose reader has gone") << false;
    }
    void openingWithoutReader() {
        QFETCH(bool, fifo);
        Fifo named;
        int fds[2] = {-1, -1};
        QString path = named.path;
        if (!fifo) {
            QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
            ::close(fds[0]);
            path = QStringLiteral("/proc/self/fd/%1").arg(fds[1]);
        }
        QString error;
        std::unique_ptr<QFile> file;
        {
            Watchdog dog("opening a log that nobody reads");
            file = SessionLog::openFile(path, &error);
        }
        if (fds[1] >= 0) ::close(fds[1]);
        QCOMPARE(!file, fifo);
        if (fifo)
            QCOMPARE(error, QStringLiteral("no program reads this FIFO; start its reader first"));
    }

    // A file past the size limit (EFBIG, and SIGXFSZ to the writer): lines
    // are lost and said once; when the file takes lines again a gap line
    // counts them, after the line the limit cut short.
    void fileSizeLimit() {
        rlimit before{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
        if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 1024 * 1024)
            QSKIP("the hard file size limit is too low to raise it again");
        const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &before); });
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.log"));
        StderrCapture err;
        QString error;
        auto log = SessionLog::open(path, &error);
        QVERIFY2(log, qPrintable(error));
        QVERIFY(log->flush());
        rlimit small = before;
        small.rlim_cur = 16 * 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const int recorded = 100;
        for (int i = 0; i < recorded; ++i) log->recordBytes("received", numbered(i, 'y', 300));
        QVERIFY(log->flush());
        QVERIFY(log->hasFailed());
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &before) == 0);
        log->record("after");
        log.reset();

        // The line the limit cut short, if any, ends where the file
        // stopped, right before the gap line.
        QList<QByteArray> lines = readBytes(path).split('\n');
        qsizetype gap = 0;
        while (gap < lines.size() && !lines[gap].contains(" lost: ")) ++gap;
        QVERIFY(gap > 1 && gap < lines.size());
        const QByteArray last = lines[gap - 1];
        const int i = last.mid(39, last.indexOf(' ', 39) - 39).toInt();
        if (last.mid(30) != "received " + numbered(i, 'y', 300)) lines.removeAt(gap - 1);
        checkGaps(loggedEvents(lines.join('\n')), "the log could not be written", recorded, 'y',
                  300, {"after", "end"});
        QCOMPARE(err.lines(), QList<QByteArray>{"quindrel: session log " + path.toLatin1() +
                                                ": File too large; lines are being lost"});
    }
};

QTEST_GUILESS_MAIN(SessionLogTest)
#include "tst_sessionlog.moc"
