#include "settings/storage.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quindrel {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool isValid() const { return m_fd >= 0; }
    // Closes now, so that a failure the close reports is seen.
    [[nodiscard]] bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAt(int fd, const char* data, qint64 size, qint64 at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
        at += n;
    }
    return true;
}

// Reads up to `size` bytes at `at`; fewer only at the end of the file.
std::optional<QByteArray> readAt(int fd, qint64 size, qint64 at) {
    QByteArray out(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size_t(size - done), off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += n;
    }
    out.truncate(done);
    return out;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The regular file a path names, links followed to the end.
struct Target {
    QByteArray path;  // with every link resolved
    struct stat st {};
};

std::optional<Target> regularFileAt(const QByteArray& path) {
    char* real = ::realpath(path.constData(), nullptr);
    if (!real) return std::nullopt;
    Target target{QByteArray(real), {}};
    std::free(real);
    if (::stat(target.path.constData(), &target.st) != 0 || !S_ISREG(target.st.st_mode))
        return std::nullopt;
    return target;
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

enum class Replaced { Done, Failed, NotHere };

// The new file beside the old one, then a rename over it. NotHere when the
// new file could not be the old one's equal (owner, group, mode, links) or
// the folder takes no new file; nothing has changed then.
Replaced replaceByRename(const QByteArray& path, const struct stat* old, const QByteArray& head) {
    if (old && old->st_nlink != 1) return Replaced::NotHere;
    const QByteArray folder = folderOf(path);
    if (::access(folder.constData(), W_OK | X_OK) != 0) return Replaced::NotHere;

    const QByteArray temporary =
        QFile::encodeName(FileStorage::temporaryFor(QFile::decodeName(path)));
    // A temporary left by a save that was killed is ours to reuse.
    (void)::unlink(temporary.constData());
    Descriptor out(::open(temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, old ? 0600 : 0666));
    if (!out.isValid()) return Replaced::NotHere;
    auto giveUp = [&](Replaced how) {
        (void)out.close();
        (void)::unlink(temporary.constData());
        return how;
    };
    if (old) {
        if (::fchmod(out.get(), old->st_mode & 07777) != 0) return giveUp(Replaced::NotHere);
        if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
            ::fchown(out.get(), old->st_uid, old->st_gid) != 0)
            return giveUp(Replaced::NotHere);
    }

    if (!writeAt(out.get(), head.constData(), head.size(), 0)) return giveUp(Replaced::Failed);
    qint64 size = head.size();
    if (old && old->st_size > head.size()) {
        // The bytes after the head, copied a piece at a time, however many.
        Descriptor in(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat now {};
        if (!in.isValid() || ::fstat(in.get(), &now) != 0 || !sameFile(now, *old))
            return giveUp(Replaced::Failed);
        constexpr qint64 Piece = 1 << 16;
        for (qint64 at = head.size(); at < now.st_size; at += Piece) {
            const std::optional<QByteArray> piece = readAt(in.get(), Piece, at);
            if (!piece || !writeAt(out.get(), piece->constData(), piece->size(), at))
                return giveUp(Replaced::Failed);
            if (piece->size() < Piece) break;
        }
        size = std::max<qint64>(size, now.st_size);
    }
    struct stat written {};
    if (::fsync(out.get()) != 0 || ::fstat(out.get(), &written) != 0 || written.st_size != size)
        return giveUp(Replaced::Failed);
    if (!out.close()) return giveUp(Replaced::Failed);
    if (::rename(temporary.constData(), path.constData()) != 0) {
        (void)::unlink(temporary.constData());
        return Replaced::Failed;
    }
    // The rename itself on disk; it has happened either way.
    Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.isValid()) (void)::fsync(dir.get());
    return Replaced::Done;
}

// The head written over the file where it stands, keeping its inode, owner,
// mode and links. The room is made first; should a write still fail, the
// old head and length are put back.
bool writeInPlace(const Target& target, const QByteArray& head) {
    Descriptor fd(::open(target.path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0 || !sameFile(st, target.st)) return false;
    const std::optional<QByteArray> oldHead = readAt(fd.get(), head.size(), 0);
    if (!oldHead) return false;
    if (st.st_size < head.size() && ::posix_fallocate(fd.get(), 0, off_t(head.size())) != 0) {
        (void)::ftruncate(fd.get(), st.st_size);
        return false;
    }
    if (writeAt(fd.get(), head.constData(), head.size(), 0) && ::fsync(fd.get()) == 0)
        return fd.close();
    (void)writeAt(fd.get(), oldHead->constData(), oldHead->size(), 0);
    (void)::ftruncate(fd.get(), std::max<off_t>(st.st_size, 0));
    (void)::fsync(fd.get());
    return false;
}

}  // namespace

std::optional<QByteArray> FileStorage::readHead(qsizetype bytes) {
    const QByteArray path = QFile::encodeName(m_path);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        if (errno != ENOENT || ::lstat(path.constData(), &st) == 0) return std::nullopt;
        // The first run leaves an empty file behind: the operator sees where
        // the settings will be kept before the first close writes them.
        Descriptor created(
            ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!created.isValid()) return std::nullopt;
        return QByteArray();
    }
    // A device, FIFO or socket is not even opened: opening some of them
    // changes them, and a FIFO would wait for a writer.
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    Descriptor fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // What was opened is checked too, in case the path changed meanwhile.
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return readAt(fd.get(), bytes, 0);
}

bool FileStorage::writeHead(const QByteArray& head) {
    const QByteArray path = QFile::encodeName(m_path);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT) return false;
        return replaceByRename(path, nullptr, head) == Replaced::Done;
    }
    const std::optional<Target> target = regularFileAt(path);
    if (!target) return false;
    // A file the operator made read-only is not saved.
    if (::access(target->path.constData(), W_OK) != 0) return false;
    switch (replaceByRename(target->path, &target->st, head)) {
        case Replaced::Done: return true;
        case Replaced::Failed: return false;
        case Replaced::NotHere: break;
    }
    return writeInPlace(*target, head);
}

}  // namespace quindrel
