#include "ptyboard.h"

#include "serial/portpath.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

namespace quindrel::test {

PtyBoard::PtyBoard(int port) : m_port(port) {
    m_hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    QDir().mkpath(m_config.path() + QStringLiteral("/quindrel"));
    if (openPty()) link(m_port, m_slavePath);
}

PtyBoard::~PtyBoard() {
    hangUp();
    if (m_hadConfigHome)
        qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

bool PtyBoard::openPty() {
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return false;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slavePath = QString::fromLocal8Bit(name);
    return true;
}

void PtyBoard::link(int port, const QString& target) {
    const QString path = portLinkPath(port);
    QFile::remove(path);
    QFile::link(target, path);
}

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
        if (deadline.hasExpired()) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_master, POLLIN, 0};
        ::poll(&p, 1, 2);
    }
    return out;
}

bool PtyBoard::send(const QByteArray& bytes) {
    qsizetype done = 0;
    QDeadlineTimer deadline(5000);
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
    QDeadlineTimer deadline(20000);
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

bool PtyBoard::waitUntilWaiting(int bytes, int ms) const {
    QDeadlineTimer deadline(ms);
    do {
        int waiting = 0;
        if (::ioctl(m_slave, FIONREAD, &waiting) == 0 && waiting >= bytes) return true;
        QThread::usleep(200);
    } while (!deadline.hasExpired());
    return false;
}

termios PtyBoard::lineSettings() const {
    termios t{};
    ::tcgetattr(m_slave, &t);
    return t;
}

speed_t PtyBoard::baudOf(const termios& t) { return ::cfgetospeed(&t); }

void PtyBoard::hangUp() {
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
    m_master = m_slave = -1;
    // The device is gone, as a pulled adapter's is: the port's link names
    // nothing now, not the pty number the system hands to the next pty that
    // any process opens.
    const QString ours = m_config.filePath(QStringLiteral("quindrel/com%1").arg(m_port));
    if (!m_slavePath.isEmpty() && QFileInfo(ours).symLinkTarget() == m_slavePath) {
        QFile::remove(ours);
        QFile::link(m_config.filePath(QStringLiteral("unplugged")), ours);
    }
}

bool PtyBoard::replug() {
    hangUp();
    if (!openPty()) return false;
    link(m_port, m_slavePath);
    return true;
}

}  // namespace quindrel::test
