/*
 * Stands in for a serial device with a pseudo-terminal: the console opens the slave through a link
 * in a private configuration folder, and the test reads and writes the master. Bytes from the
 * console are taken either on the test's thread, which keeps the Qt event loop turning meanwhile,
 * or by a paced reader thread that stores them with their arrival times under a mutex. Only one of
 * the two should read at a time. Hanging up ends the reader before the descriptors close, and
 * replugging puts a new pty behind the same link.
 */
#include "ptyboard.h"

#include "serial/portlock.h"
#include "serial/portpath.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

#include <chrono>

namespace quindrel::test {

// The environment belongs to the whole process, so boards that overlap must go in the reverse
// order of their making, or the wrong value is put back.
PtyBoard::PtyBoard(int port) : m_port(port) {
    m_hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    QDir().mkpath(m_config.path() + QStringLiteral("/quindrel"));
    if (openPty()) link(m_port, m_slavePath);
}

PtyBoard::~PtyBoard() {
    stopReader();
    hangUp();
    // A console that ended without its close (a crash, kill -9) leaves its
    // lock behind, and the pty's number goes to the next board, perhaps for
    // a user who may not take a stale lock over in /run/lock.
    if (!m_slavePath.isEmpty()) {
        QFile lock(PortLock().lockPathFor(m_slavePath));
        if (lock.open(QIODevice::ReadOnly) && PortLock::isStale(lock.readAll())) lock.remove();
    }
    if (m_hadConfigHome)
        qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

// The slave stays open here as well: on Linux, reading the master fails once nobody has the slave
// open, and the line's settings are read through it.
bool PtyBoard::openPty() {
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return false;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Kept from the programs a test starts: a console holding a copy of the
    // master would keep the line up after hangUp().
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = QString::fromLocal8Bit(name);
    return true;
}

void PtyBoard::link(int port, const QString& target) {
    const QString path = portLinkPath(port);
    QFile::remove(path);
    QFile::link(target, path);
}

// Takes everything ready before it looks at the count, so it may return more than `atLeast`. On a
// timeout it warns and returns what came, so the caller must check the result.
QByteArray PtyBoard::readWire(int atLeast, int ms) {
    QByteArray out;
    QDeadlineTimer deadline(ms);
    while (m_master >= 0) {
        char buf[4096];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        if (out.size() >= atLeast && (atLeast > 0 || deadline.hasExpired())) break;
        if (deadline.hasExpired()) {
            qWarning("the wire carried %lld of the %d bytes waited for within %d ms: %s",
                     qint64(out.size()), atLeast, ms, out.constData());
            break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_master, POLLIN, 0};
        ::poll(&p, 1, 2);
    }
    return out;
}

void PtyBoard::startReader(int bytesPerSecond) {
    stopReader();
    m_readerRate = bytesPerSecond;
    m_readerStop = false;
    m_reader = std::thread([this] {
        using Clock = std::chrono::steady_clock;
        // Paced by the average since the start of the current rate: a late
        // wake-up catches up, so the line takes its rate however busy the
        // machine is, and never more.
        int rate = m_readerRate;
        auto since = Clock::now();
        qint64 readSince = 0;
        while (!m_readerStop) {
            // A new rate starts a new average, so that time or bytes counted at the old rate do
            // not weigh on it.
            if (m_readerRate != rate) {
                rate = m_readerRate;
                since = Clock::now();
                readSince = 0;
            }
            qint64 allowed = 1 << 16;
            if (rate > 0) {
                const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
                // At 1000 bytes per second, half a second in and with 480 bytes read, 500 - 480
                // leaves 20 to take now. Zero or less means waiting.
                allowed = std::min<qint64>(allowed, qint64(seconds * rate) - readSince);
            }
            if (allowed > 0) {
                QByteArray chunk(allowed, Qt::Uninitialized);
                const ssize_t n = ::read(m_master, chunk.data(), size_t(allowed));
                if (n > 0) {
                    // Stamped before the lock is taken, so that waiting for the mutex does not
                    // make the bytes look later.
                    const qint64 at = nowMs();
                    readSince += n;
                    const std::lock_guard<std::mutex> hold(m_readMutex);
                    m_read.append(chunk.constData(), n);
                    m_arrivals.append({m_read.size(), at});
                    continue;
                }
            }
            pollfd p{m_master, POLLIN, 0};
            ::poll(&p, 1, rate > 0 ? 5 : 2);
            // With bytes waiting but none allowed yet, poll() returns at once; without this sleep
            // the loop would spin.
            if (rate > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

QByteArray PtyBoard::readSoFar() const {
    const std::lock_guard<std::mutex> hold(m_readMutex);
    return m_read;
}

qint64 PtyBoard::nowMs() {
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

// Each entry holds the end of its read: with (3, 100) and (8, 140), byte 2 came at 100, byte 3 at
// 140, and byte 8 has not come.
qint64 PtyBoard::arrivalMs(qsizetype offset) const {
    const std::lock_guard<std::mutex> hold(m_readMutex);
    for (const auto& [end, at] : m_arrivals)
        if (offset < end) return at;
    return -1;
}

// Looks only at the end of what was read, so `tail` must be the last thing the console sends for
// now. On a timeout the bytes are returned all the same.
QByteArray PtyBoard::readerWaitFor(qsizetype from, const QByteArray& tail, int ms) const {
    QDeadlineTimer deadline(ms);
    QByteArray read = readSoFar().mid(from);
    while (!read.endsWith(tail) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
        read = readSoFar().mid(from);
    }
    if (!read.endsWith(tail))
        qWarning("the board read \"%s\" within %d ms, not ending in \"%s\"", read.constData(), ms,
                 tail.constData());
    return read;
}

void PtyBoard::stopReader() {
    if (!m_reader.joinable()) return;
    m_readerStop = true;
    m_reader.join();
}

// The master does not block, so a full pty takes part of the bytes or none. Running the event loop
// lets a console on this same thread read and make room.
bool PtyBoard::send(const QByteArray& bytes) {
    qsizetype done = 0;
    QDeadlineTimer deadline(Patience);
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 2);
        }
    }
    return done == bytes.size();
}

bool PtyBoard::sendFromThread(const QByteArray& bytes) {
    qsizetype done = 0;
    QDeadlineTimer deadline(Patience);
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
        } else {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    return done == bytes.size();
}

namespace {

// Waits until at least `bytes` wait to be read on `fd`.
bool waitForBytes(int fd, int bytes, int ms, const char* whose) {
    // Counts the bytes without taking them. The event loop does not run here, so whatever is
    // waited for must come without it.
    QDeadlineTimer deadline(ms);
    do {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= bytes) return true;
        QThread::usleep(200);
    } while (!deadline.hasExpired());
    qWarning("the pty held fewer than the %d bytes %s within %d ms", bytes, whose, ms);
    return false;
}

}  // namespace

bool PtyBoard::waitUntilWaiting(int bytes, int ms) const {
    return waitForBytes(m_slave, bytes, ms, "waited for");
}

// Meant for a board without a running reader, which would take the bytes away before they add up.
bool PtyBoard::waitUntilHolding(int bytes, int ms) const {
    return waitForBytes(m_master, bytes, ms, "for the board");
}

// The settings belong to the device, not to a descriptor, so our slave shows what the console set.
// After hangUp() the result is all zeros.
termios PtyBoard::lineSettings() const {
    termios t{};
    ::tcgetattr(m_slave, &t);
    return t;
}

speed_t PtyBoard::baudOf(const termios& t) { return ::cfgetospeed(&t); }

// The reader must end first, since it still uses m_master. m_slavePath is kept for the
// destructor's look at the lock, and a second call does no harm.
void PtyBoard::hangUp() {
    stopReader();
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
    m_master = m_slave = -1;
    // As a pulled adapter's name goes: the pty's number is free for anyone
    // else's pty at once, and must not look like this device come back.
    if (!m_slavePath.isEmpty()) link(m_port, m_slavePath + QStringLiteral(".gone"));
}

bool PtyBoard::hangUpInPlace() {
    if (m_slave < 0 || ::ioctl(m_slave, TIOCVHANGUP) != 0) return false;
    // Ours is hung up too: a fresh one keeps the line's settings readable.
    ::close(m_slave);
    m_slave = ::open(QFile::encodeName(m_slavePath).constData(),
                     O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return m_slave >= 0;
}

bool PtyBoard::holdOutput(bool hold) {
    return m_slave >= 0 && ::tcflow(m_slave, hold ? TCOOFF : TCOON) == 0;
}

// The new pty may have another number, so slavePath() must be asked again. A reader that was
// running has stopped and needs a new startReader(); what it read is kept.
bool PtyBoard::replug() {
    hangUp();
    if (!openPty()) return false;
    link(m_port, m_slavePath);
    return true;
}

}  // namespace quindrel::test
