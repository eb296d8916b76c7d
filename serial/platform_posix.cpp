#include "serial/platform.h"

#include <QFile>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <thread>

namespace quindrel::platform {

namespace {
std::atomic<int> g_emergencyLine{-1};
}  // namespace

void setEmergencyLine(qintptr handle) { g_emergencyLine.store(int(handle)); }

void writeAllOffNow() {
    const int fd = g_emergencyLine.load();
    // Behind whatever the system already holds for the line; what the
    // program still held itself is lost with it.
    if (fd >= 0) (void)!::write(fd, "T0000", 5);
}

bool markParityErrors(qintptr handle) {
    // Qt Serial Port has the system drop a byte with a parity error
    // (IGNPAR); the line's byte is a "?" instead, so have it marked.
    termios t{};
    if (::tcgetattr(int(handle), &t) != 0) return false;
    t.c_iflag &= ~tcflag_t(IGNPAR | ISTRIP);
    t.c_iflag |= INPCK | PARMRK;
    return ::tcsetattr(int(handle), TCSANOW, &t) == 0;
}

qint64 queuedForLine(qintptr handle) {
    int queued = 0;
    if (::ioctl(int(handle), TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return queued;
}

qint64 waitingToRead(qintptr handle) {
    int waiting = 0;
    if (::ioctl(int(handle), FIONREAD, &waiting) != 0 || waiting < 0) return -1;
    return waiting;
}

bool drainLine(qintptr handle, int timeoutMs) {
    // tcdrain has no time limit, so it waits on a thread of its own with a
    // copy of the handle; should the line be stuck, the copy is left to it.
    const int fd = ::dup(int(handle));
    if (fd < 0) return false;
    auto drained = std::make_shared<std::promise<bool>>();
    std::future<bool> done = drained->get_future();
    std::thread([fd, drained] {
        drained->set_value(::tcdrain(fd) == 0);
        ::close(fd);
    }).detach();
    if (done.wait_for(std::chrono::milliseconds(std::max(0, timeoutMs))) !=
        std::future_status::ready)
        return false;
    return done.get();
}

qint64 ownProcessId() { return qint64(::getpid()); }

bool processAlive(qint64 pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    // EPERM: alive, just not ours to signal.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool portsHaveLinks() { return true; }

QString systemPortName(int port) { return QStringLiteral("/dev/ttyS") + QString::number(port - 1); }

bool isCharacterDevice(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

TerminalProbe probeTerminal(const QString& path) {
    using Kind = TerminalProbe::Kind;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        TerminalProbe probe{
            error == EACCES || error == EPERM || error == EBUSY ? Kind::NotPermitted : Kind::Failed,
            QString::fromLocal8Bit(std::strerror(error)),
            {}};
        struct stat st {};
        if (::stat(name.constData(), &st) == 0)
            if (const group* g = ::getgrgid(st.st_gid))
                probe.group = QString::fromLocal8Bit(g->gr_name);
        return probe;
    }
    termios settings{};
    const bool terminal = ::isatty(fd) == 1 && ::tcgetattr(fd, &settings) == 0;
    ::close(fd);
    return {terminal ? Kind::Terminal : Kind::NotTerminal, {}, {}};
}

bool placeLink(const QString& link, const QString& target, QString* error) {
    // A new link beside the old one, then renamed over it.
    const QByteArray temp = QFile::encodeName(link + QStringLiteral(".quindrel-link"));
    ::unlink(temp.constData());
    if (::symlink(QFile::encodeName(target).constData(), temp.constData()) == 0 &&
        ::rename(temp.constData(), QFile::encodeName(link).constData()) == 0)
        return true;
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(temp.constData());
    return false;
}

}  // namespace quindrel::platform
