#include "controller/sessionlog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace quindrel {

std::unique_ptr<QFile> SessionLog::openFile(const QString& path, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    // Without waiting: a FIFO opened for writing would wait for a reader
    // (with O_NONBLOCK it is refused when it has none), a serial line for its
    // carrier. A pipe reached through /dev/stderr opens even without one. The writes stay
    // non-blocking too, so that the writer can give up on a pipe nobody reads.
    const int fd = ::open(name.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int e = errno;
        struct stat st {};
        if (error) {
            if (e == ENXIO && ::stat(name.constData(), &st) == 0 && S_ISFIFO(st.st_mode))
                *error = QStringLiteral("no program reads this FIFO; start its reader first");
            else
                *error = QString::fromLocal8Bit(std::strerror(e));
        }
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        if (error) *error = file->errorString();
        return nullptr;
    }
    return file;
}

namespace {

// What a write that fails raises besides its error: a pipe whose reader has
// gone, a file past the size limit (ulimit -f). The writer thread blocks them
// and takes them back after the failure, so that they reach neither the
// process nor its stop handling: the console goes on without its log.
sigset_t writeSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGXFSZ);
    return set;
}

}  // namespace

void SessionLog::prepareWriterThread() {
    const sigset_t set = writeSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SessionLog::Written SessionLog::writeToFile(QFile& file, const char* data, qint64 size,
                                            const std::function<bool()>& keepWaiting) {
    Written w;
    const int fd = file.handle();
    while (w.bytes < size) {
        const ssize_t n = ::write(fd, data + w.bytes, size_t(size - w.bytes));
        if (n > 0) {
            w.bytes += n;
            continue;
        }
        const int e = n < 0 ? errno : EIO;
        if (e == EINTR) continue;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            if (!keepWaiting()) {
                w.error = QStringLiteral("nothing reads it");
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, 100);
            continue;
        }
        if (e == EPIPE || e == EFBIG) {
            const sigset_t set = writeSignals();
            const timespec now{0, 0};
            while (::sigtimedwait(&set, nullptr, &now) > 0) {
            }
        }
        w.error = QString::fromLocal8Bit(std::strerror(e));
        break;
    }
    return w;
}

}  // namespace quindrel
