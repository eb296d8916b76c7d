#include "serial/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace quindrel::platform {

namespace {

NodeId nodeOfStat(const struct stat& st) {
    return {quint64(st.st_rdev), quint64(st.st_ino),
            qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

}  // namespace

std::optional<NodeId> nodeOf(LineHandle handle) {
    struct stat st {};
    if (::fstat(int(handle), &st) != 0) return std::nullopt;
    return nodeOfStat(st);
}

std::optional<NodeId> nodeAt(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return nodeOfStat(st);
}

namespace {

// The crash's lines. Only the GUI thread changes an entry, and marks it
// Changing meanwhile; the crash's handler reads only entries that are not.
struct EmergencyEntry {
    enum State { Free, Changing, Open, Closed, Armed };
    std::atomic<int> state{Free};
    int fd = -1;
    NodeId node;
    bool hasLine = false;
    termios line{};
    char path[512] = {};
    char lockFile[512] = {};
    quint64 age = 0;
};
EmergencyEntry g_emergency[EmergencyLines];
quint64 g_emergencyAge = 0;

void copyName(char* into, size_t size, const QString& name) {
    const QByteArray bytes = QFile::encodeName(name);
    if (size_t(bytes.size()) >= size) {
        into[0] = '\0';
        return;
    }
    std::memcpy(into, bytes.constData(), size_t(bytes.size()) + 1);
}

// The entry to take a new line: one of the same node, else a free one,
// else the oldest closed one; none when every one is open.
EmergencyEntry* entryFor(const NodeId& node, const char* path) {
    EmergencyEntry* free = nullptr;
    EmergencyEntry* oldest = nullptr;
    for (EmergencyEntry& e : g_emergency) {
        const int state = e.state.load();
        if (state != EmergencyEntry::Free && e.node == node && std::strcmp(e.path, path) == 0)
            return &e;
        if (state == EmergencyEntry::Free && !free) free = &e;
        if ((state == EmergencyEntry::Closed || state == EmergencyEntry::Armed) &&
            (!oldest || e.age < oldest->age))
            oldest = &e;
    }
    return free ? free : oldest;
}

// A lock file another live program holds, as the crash can read it: a
// plain file naming a running process other than this one (in ASCII or as
// a binary int), or anything there that is not a plain file.
bool lockedByAnother(const char* lockFile) {
    if (lockFile[0] == '\0') return false;
    const int fd = ::open(lockFile, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    struct stat st {};
    char bytes[64];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    if (n < 0) return true;
    long pid = 0;
    if (n == ssize_t(sizeof(int))) {
        int binary = 0;
        std::memcpy(&binary, bytes, sizeof binary);
        pid = binary;
    } else {
        ssize_t i = 0;
        while (i < n && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
        while (i < n && bytes[i] >= '0' && bytes[i] <= '9' && pid < 1000000000)
            pid = pid * 10 + (bytes[i++] - '0');
    }
    // A lock that names no process is taken as held, as the open takes it.
    if (pid <= 0) return true;
    if (pid == long(::getpid())) return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Writes the frame whole, waiting on a full buffer a bounded time.
void writeWhole(int fd, const char* bytes, size_t size) {
    size_t done = 0;
    for (int tries = 0; done < size && tries < 20; ++tries) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, 50);
    }
}

// The closed device opened again for the frame, when it is still the node
// that was closed and nobody else holds it; -1 otherwise.
int reopenForAllOff(const EmergencyEntry& e) {
    struct stat st {};
    if (e.path[0] == '\0' || ::stat(e.path, &st) != 0 || !(nodeOfStat(st) == e.node)) return -1;
    if (lockedByAnother(e.lockFile)) return -1;
    const int fd = ::open(e.path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !(nodeOfStat(st) == e.node) ||
        (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)) {
        ::close(fd);
        return -1;
    }
    if (e.hasLine) (void)::tcsetattr(fd, TCSANOW, &e.line);
    return fd;
}

}  // namespace

void setEmergencyLine(LineHandle handle, const QString& path, const QString& lockFile) {
    const std::optional<NodeId> node = nodeOf(handle);
    char name[sizeof EmergencyEntry::path];
    copyName(name, sizeof name, path);
    EmergencyEntry* e = entryFor(node.value_or(NodeId{}), name);
    if (!e) return;
    e->state.store(EmergencyEntry::Changing);
    e->fd = int(handle);
    e->node = node.value_or(NodeId{});
    e->hasLine = ::tcgetattr(int(handle), &e->line) == 0;
    std::memcpy(e->path, name, sizeof name);
    copyName(e->lockFile, sizeof e->lockFile, lockFile);
    e->age = ++g_emergencyAge;
    e->state.store(EmergencyEntry::Open);
}

void clearEmergencyLine(LineHandle handle) {
    for (EmergencyEntry& e : g_emergency) {
        if (e.state.load() != EmergencyEntry::Open || e.fd != int(handle)) continue;
        e.state.store(EmergencyEntry::Changing);
        e.fd = -1;
        e.state.store(EmergencyEntry::Closed);
    }
}

void armEmergencyDevice(const QString& path, const NodeId& node, bool armed) {
    char name[sizeof EmergencyEntry::path];
    copyName(name, sizeof name, path);
    for (EmergencyEntry& e : g_emergency) {
        const int state = e.state.load();
        if ((state == EmergencyEntry::Closed || state == EmergencyEntry::Armed) && e.node == node &&
            std::strcmp(e.path, name) == 0)
            e.state.store(armed ? EmergencyEntry::Armed : EmergencyEntry::Closed);
    }
}

void writeAllOffNow() {
    // What the system still holds for an open line goes first, so that the
    // frame is last and fits; then the line stays quiet a moment, so that a
    // board that was in the middle of a message drops it.
    bool flushed = false;
    for (EmergencyEntry& e : g_emergency)
        if (e.state.load() == EmergencyEntry::Open && e.fd >= 0) {
            (void)::tcflush(e.fd, TCOFLUSH);
            flushed = true;
        }
    if (flushed) {
        timespec quiet{0, long(CutQuietMs) * 1000000};
        while (::nanosleep(&quiet, &quiet) != 0 && errno == EINTR) {
        }
    }
    for (EmergencyEntry& e : g_emergency) {
        const int state = e.state.load();
        if (state == EmergencyEntry::Open && e.fd >= 0) {
            writeWhole(e.fd, "T0000", 5);
        } else if (state == EmergencyEntry::Armed) {
            // Left open: the process's end waits for the frame to leave.
            if (const int fd = reopenForAllOff(e); fd >= 0) writeWhole(fd, "T0000", 5);
        }
    }
}

bool markParityErrors(LineHandle handle) {
    // Qt Serial Port has the system drop a byte with a parity error
    // (IGNPAR); the line's byte is a "?" instead, so have it marked.
    termios t{};
    if (::tcgetattr(int(handle), &t) != 0) return false;
    t.c_iflag &= ~tcflag_t(IGNPAR | ISTRIP);
    t.c_iflag |= INPCK | PARMRK;
    return ::tcsetattr(int(handle), TCSANOW, &t) == 0;
}

qint64 queuedForLine(LineHandle handle) {
    int queued = 0;
    if (::ioctl(int(handle), TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return queued;
}

qint64 waitingToRead(LineHandle handle) {
    int waiting = 0;
    if (::ioctl(int(handle), FIONREAD, &waiting) != 0 || waiting < 0) return -1;
    return waiting;
}

bool readsFromHandle() { return true; }

bool readsSayWhenEmpty(LineHandle handle) {
    // Qt Serial Port leaves VMIN at 0, where a read of nothing ends the
    // stream as a hang-up does; with 1 it fails with EAGAIN instead.
    termios t{};
    if (::tcgetattr(int(handle), &t) != 0) return false;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(int(handle), TCSANOW, &t) == 0;
}

bool hasFailed(LineHandle handle) {
    pollfd p{int(handle), 0, 0};
    while (::poll(&p, 1, 0) < 0 && errno == EINTR) {
    }
    return p.revents & (POLLHUP | POLLERR | POLLNVAL);
}

qint64 readSome(LineHandle handle, char* into, qint64 size) {
    if (size <= 0) return 0;
    for (;;) {
        const ssize_t n = ::read(int(handle), into, size_t(size));
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        // The end of the stream: a device that has hung up, or a line that
        // ends its reads so when nothing waits; only the first says so here.
        return hasFailed(handle) ? -1 : 0;
    }
}

std::shared_future<bool> startDrainLine(LineHandle handle) {
    // tcdrain has no time limit, so it waits on a thread of its own with a
    // copy of the handle; should the line be stuck, the copy is left to it.
    auto drained = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> done = drained->get_future().share();
    const int fd = ::dup(int(handle));
    if (fd < 0) {
        drained->set_value(false);
        return done;
    }
    std::thread([fd, drained] {
        drained->set_value(::tcdrain(fd) == 0);
        ::close(fd);
    }).detach();
    return done;
}

bool drainLine(LineHandle handle, int timeoutMs) {
    const std::shared_future<bool> done = startDrainLine(handle);
    if (done.wait_for(std::chrono::milliseconds(std::max(0, timeoutMs))) !=
        std::future_status::ready)
        return false;
    return done.get();
}

bool writesToHandle() { return true; }

qint64 writeSome(LineHandle handle, const char* bytes, qint64 size) {
    for (;;) {
        const ssize_t n = ::write(int(handle), bytes, size_t(std::max<qint64>(0, size)));
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // The port is open without blocking: a full buffer is no failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

bool waitWritable(LineHandle handle, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{int(handle), POLLOUT, 0};
        const int n = ::poll(&p, 1, int(std::max<std::chrono::milliseconds::rep>(0, left.count())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        return !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
    }
}

bool lockDevice(LineHandle handle) {
    if (::flock(int(handle), LOCK_EX | LOCK_NB) == 0) return true;
    // Only another holder is a reason to refuse; a device that takes no
    // advisory locks is used without.
    return errno != EWOULDBLOCK;
}

namespace {

QString groupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

bool processHasGroup(gid_t gid) {
    if (::getegid() == gid || ::getgid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int n = ::getgroups(count, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Whether the user database puts this user in the group: joined since the
// session began, when the process itself does not have it.
bool userListedIn(gid_t gid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        if (count <= int(groups.size())) return false;
        groups.resize(size_t(count));
    }
    return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// A /dev/ttyS node with no UART at its address opens with EIO; the kernel
// says so in the port's type (0: unknown).
bool noUartBehind(const QString& devicePath) {
    const QString real = QFileInfo(devicePath).canonicalFilePath();
    if (!real.startsWith(QLatin1String("/dev/ttyS"))) return false;
    QFile type(QStringLiteral("/sys/class/tty/") + real.mid(5) + QStringLiteral("/type"));
    return type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0";
}

}  // namespace

QString accessProblem(const QString& devicePath) {
    const QByteArray name = QFile::encodeName(devicePath);
    if (::access(name.constData(), R_OK | W_OK) == 0)
        return noUartBehind(devicePath) ? QStringLiteral("missing") : QString();
    const int why = errno;
    if (why == ENOENT || why == ENOTDIR || why == ELOOP) return QStringLiteral("missing");
    if (why != EACCES && why != EPERM) return {};
    const QString denied = QStringLiteral("permission denied");
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) return denied;
    // The group helps only where it may read and write, and only a user
    // who is not in it yet.
    constexpr mode_t groupReadWrite = S_IRGRP | S_IWGRP;
    if ((st.st_mode & groupReadWrite) != groupReadWrite || processHasGroup(st.st_gid))
        return denied;
    const QString group = groupName(st.st_gid);
    if (userListedIn(st.st_gid))
        return denied + QStringLiteral(
                            "; your user joined the %1 group after this session "
                            "began: log out and in again")
                            .arg(group);
    return denied + QStringLiteral("; is your user in the %1 group?").arg(group);
}

qint64 deviceLockHolder(const QString& devicePath) {
    struct stat st {};
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0) return 0;
    // Each lock as "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF": the
    // holder, then the file system's device in hex and the inode. Lines with
    // "->" are processes waiting for the lock, not holding it.
    char fileId[64];
    std::snprintf(fileId, sizeof fileId, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const QByteArray file(fileId);
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->") continue;
        if (fields.at(5) != file) continue;
        bool ok = false;
        const qint64 pid = fields.at(4).toLongLong(&ok);
        if (ok && pid > 0) return pid;
    }
    return 0;
}

qint64 ownProcessId() { return qint64(::getpid()); }

bool processAlive(qint64 pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    // EPERM: alive, just not ours to signal.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QStringList lockFolders() {
    // Qt Serial Port's own list and order (qserialport_unix.cpp): its lock
    // goes into the first folder that can be read and either holds the lock
    // already or can be written.
    return {QStringLiteral("/var/lock"),
            QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"),
            QStringLiteral("/var/spool/uucp"),
            QStringLiteral("/tmp"),
            QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"),
            QStringLiteral("/run/lock"),
            QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
}

namespace {

constexpr size_t LockBytesRead = 256;

// The lock file opened for reading, or -1: never blocking (a FIFO would
// wait for a writer), never through a link, and only a plain file.
int openPlainLock(const QByteArray& path, struct stat* st, bool* missing) {
    *missing = false;
    // A look at the name first, so that a FIFO or a device is not opened at all.
    if (::lstat(path.constData(), st) != 0) {
        *missing = errno == ENOENT;
        return -1;
    }
    if (!S_ISREG(st->st_mode)) return -1;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return -1;
    }
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray readLock(int fd) {
    QByteArray content(LockBytesRead, Qt::Uninitialized);
    ssize_t n = 0;
    do n = ::pread(fd, content.data(), LockBytesRead, 0);
    while (n < 0 && errno == EINTR);
    content.truncate(std::max<ssize_t>(0, n));
    return content;
}

}  // namespace

LockLook lookAtLock(const QString& path) {
    struct stat st {};
    bool missing = false;
    const int fd = openPlainLock(QFile::encodeName(path), &st, &missing);
    if (fd < 0) return {missing ? LockLook::Kind::Missing : LockLook::Kind::Other, {}};
    LockLook look{LockLook::Kind::Plain, readLock(fd)};
    ::close(fd);
    return look;
}

StaleRemoval removeIfStale(const QString& path,
                           const std::function<bool(const QByteArray&)>& stale) {
    const QByteArray name = QFile::encodeName(path);
    struct stat held {};
    bool missing = false;
    const int fd = openPlainLock(name, &held, &missing);
    if (fd < 0) return missing ? StaleRemoval::Changed : StaleRemoval::Kept;
    StaleRemoval result = StaleRemoval::Kept;
    // Held by its owner (Qt's lock files are while in use) or by another
    // taker: not ours to remove.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stale(readLock(fd))) {
        struct stat now {};
        if (::lstat(name.constData(), &now) != 0 || now.st_dev != held.st_dev ||
            now.st_ino != held.st_ino)
            result = StaleRemoval::Changed;
        else if (::unlink(name.constData()) == 0)
            result = StaleRemoval::Removed;
    }
    ::close(fd);
    return result;
}

QString systemPortName(int port) { return QStringLiteral("/dev/ttyS") + QString::number(port - 1); }

bool isCharacterDevice(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

namespace {

// What a terminal node names when it names no one terminal: the pty
// multiplexer makes a new one at each open (so does /dev/pts/ptmx), and
// /dev/tty is whichever terminal the opening program has.
QString indirectTerminal(const QByteArray& name) {
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    const struct {
        const char* node;
        const char* what;
    } indirect[] = {{"/dev/ptmx", "the pseudo-terminal multiplexer"},
                    {"/dev/tty", "the terminal of whichever program opens it"}};
    for (const auto& i : indirect) {
        struct stat other {};
        if (::stat(i.node, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == st.st_rdev)
            return QString::fromLatin1(i.what);
    }
    return {};
}

}  // namespace

TerminalProbe probeTerminal(const QString& path) {
    using Kind = TerminalProbe::Kind;
    const QByteArray name = QFile::encodeName(path);
    // Never opened: opening the multiplexer makes a pty.
    if (const QString what = indirectTerminal(name); !what.isEmpty())
        return {Kind::Indirect, what, {}};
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
