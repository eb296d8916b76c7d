#include "settings/storage.h"

#include "settings/ownfile.h"

#include <QByteArrayList>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) || defined(__APPLE__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>

namespace quindrel {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool isValid() const { return m_fd >= 0; }
    [[nodiscard]] int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now, so that a failure the close reports is seen.
    [[nodiscard]] bool close() {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// A folder held open by what it is, not by its name: what is done in it
// stays there even should its path be changed meanwhile. Only search
// permission is needed where the system can open a folder for that alone.
#ifdef O_PATH
constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Words for an operator: what failed, and the system's reason.
QString because(const char* what, int error) {
    return QString::fromUtf8(what) + QStringLiteral(": ") + qt_error_string(error);
}

QString byUser(const char* what, uid_t owner) { return QString::fromUtf8(what).arg(owner); }

bool writeAt(int fd, const char* data, qint64 size, qint64 at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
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

// A link another user cannot have made: the user's own, or root's (root
// may write any file already, and the system's own links are root's).
bool trustedLinkOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

std::optional<QByteArray> linkTextAt(int folder, const QByteArray& name) {
    QByteArray text(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.constData(), text.data(), size_t(text.size()));
        if (n < 0) return std::nullopt;
        if (n < text.size()) {
            text.truncate(n);
            return text;
        }
        if (text.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        text.resize(text.size() * 2);
    }
}

// The settings file's own name, in the folder that holds it, once every
// link on the way has been followed and checked.
struct Found {
    Descriptor folder;
    QByteArray name;
    std::optional<struct stat> st;  // nothing: there is no file by that name
    bool throughLink = false;
};

constexpr int MaxLinks = 40;

// Follows the path one name at a time from the folder it names (taken as
// the system finds it: the operator chose it), each folder held open, each
// link read only once its owner has been checked. Empty when found;
// otherwise why the save must not go on.
QString findFile(const QByteArray& path, Found& out) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray start = slash < 0 ? QByteArrayLiteral(".")
                                       : (slash == 0 ? QByteArrayLiteral("/") : path.left(slash));
    Descriptor folder(::open(start.constData(), FolderFlags));
    if (!folder.isValid()) return because("its folder cannot be opened", errno);
    QByteArrayList pending{path.mid(slash + 1)};
    int links = 0;
    while (!pending.isEmpty()) {
        QByteArray name = pending.takeFirst();
        const bool last = pending.isEmpty();
        if (name.isEmpty()) {
            if (!last) continue;
            name = QByteArrayLiteral(".");  // a link to "folder/" names the folder
        }
        struct stat st {};
        if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && last) {
                out.folder = std::move(folder);
                out.name = name;
                return {};
            }
            return because("it cannot be reached", errno);
        }
        if (S_ISLNK(st.st_mode)) {
            const QString shown = QFile::decodeName(name);
            if (!trustedLinkOwner(st.st_uid))
                return QStringLiteral("the link \"%1\" belongs to another user (uid %2)")
                    .arg(shown)
                    .arg(st.st_uid);
            if (++links > MaxLinks) return because("it cannot be reached", ELOOP);
            const std::optional<QByteArray> text = linkTextAt(folder.get(), name);
            // Read between two looks at the same link: a link cannot be
            // changed, only replaced, and a replacement shows.
            struct stat again {};
            if (!text) return because("its link cannot be read", errno);
            if (::fstatat(folder.get(), name.constData(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
                !sameFile(again, st) || !S_ISLNK(again.st_mode) || again.st_uid != st.st_uid)
                return QStringLiteral("the link \"%1\" changed while it was being saved")
                    .arg(shown);
            if (text->startsWith('/')) {
                folder = Descriptor(::open("/", FolderFlags));
                if (!folder.isValid()) return because("its link cannot be followed", errno);
            }
            out.throughLink = true;
            pending = text->split('/') + pending;
            continue;
        }
        if (last) {
            out.folder = std::move(folder);
            out.name = name;
            out.st = st;
            return {};
        }
        if (!S_ISDIR(st.st_mode)) return because("it cannot be reached", ENOTDIR);
        Descriptor next(::openat(folder.get(), name.constData(), FolderFlags | O_NOFOLLOW));
        struct stat opened {};
        if (!next.isValid() || ::fstat(next.get(), &opened) != 0)
            return because("it cannot be reached", errno);
        if (!sameFile(opened, st)) return QStringLiteral("a folder on its way changed meanwhile");
        folder = std::move(next);
    }
    return QStringLiteral("it is not a regular file");
}

// ---- extended attributes (POSIX ACLs are kept as system.posix_acl_access) ----

#if defined(__linux__) || defined(__APPLE__)
#if defined(__linux__)
ssize_t listNames(int fd, char* to, size_t size) { return ::flistxattr(fd, to, size); }
ssize_t valueOf(int fd, const char* name, void* to, size_t size) {
    return ::fgetxattr(fd, name, to, size);
}
int setValue(int fd, const char* name, const void* value, size_t size) {
    return ::fsetxattr(fd, name, value, size, 0);
}
int removeName(int fd, const char* name) { return ::fremovexattr(fd, name); }
#else
ssize_t listNames(int fd, char* to, size_t size) { return ::flistxattr(fd, to, size, 0); }
ssize_t valueOf(int fd, const char* name, void* to, size_t size) {
    return ::fgetxattr(fd, name, to, size, 0, 0);
}
int setValue(int fd, const char* name, const void* value, size_t size) {
    return ::fsetxattr(fd, name, value, size, 0, 0);
}
int removeName(int fd, const char* name) { return ::fremovexattr(fd, name, 0); }
#endif

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// The names of a file's attributes; none on a file system without them.
std::optional<QByteArrayList> attributeNames(int fd) {
    for (;;) {
        const ssize_t size = listNames(fd, nullptr, 0);
        if (size < 0) {
            if (unsupported(errno)) return QByteArrayList();
            return std::nullopt;
        }
        QByteArray all(size, Qt::Uninitialized);
        const ssize_t got = listNames(fd, all.data(), size_t(all.size()));
        if (got < 0 && errno == ERANGE) continue;  // one was added meanwhile
        if (got < 0) return std::nullopt;
        all.truncate(got);
        QByteArrayList names = all.split('\0');
        names.removeAll(QByteArray());
        return names;
    }
}

std::optional<QByteArray> attributeValue(int fd, const QByteArray& name) {
    for (;;) {
        const ssize_t size = valueOf(fd, name.constData(), nullptr, 0);
        if (size < 0) return std::nullopt;
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t got = valueOf(fd, name.constData(), value.data(), size_t(value.size()));
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return std::nullopt;
        value.truncate(got);
        return value;
    }
}

// The old file's attributes on the new one, and none the old one lacks
// (a folder's default ACL gives a new file one). False when the two cannot
// be made equal: the file system or the user's rights do not allow it.
bool copyAttributes(int from, int to) {
    const std::optional<QByteArrayList> names = attributeNames(from);
    const std::optional<QByteArrayList> present = attributeNames(to);
    if (!names || !present) return false;
    for (const QByteArray& name : *present)
        if (!names->contains(name) && removeName(to, name.constData()) != 0) return false;
    for (const QByteArray& name : *names) {
        const std::optional<QByteArray> value = attributeValue(from, name);
        if (!value) return false;
        if (setValue(to, name.constData(), value->constData(), size_t(value->size())) == 0)
            continue;
        // One the system set itself (a security label) may already be equal.
        if (attributeValue(to, name) != value) return false;
    }
    return true;
}
#else
// No known way to copy them here: the file is written in place.
bool copyAttributes(int, int) { return false; }
#endif

// ---- the temporaries ----

// A save's temporary is locked for as long as the save runs; one that can
// be locked is a killed save's, and is removed. Only the user's own plain
// files with the temporaries' names are looked at.
void removeLeftovers(int folder, const QByteArray& name) {
    Descriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.isValid()) return;
    DIR* dir = ::fdopendir(listing.get());
    if (!dir) return;
    (void)listing.release();
    const QString path = QFile::decodeName(name);
    QByteArrayList leftovers;
    while (const dirent* entry = ::readdir(dir)) {
        if (FileStorage::isTemporaryName(path, QFile::decodeName(entry->d_name)))
            leftovers << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    for (const QByteArray& leftover : leftovers) {
        struct stat st {};
        if (::fstatat(folder, leftover.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
            continue;
        Descriptor fd(
            ::openat(folder, leftover.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!fd.isValid() || ::fstat(fd.get(), &opened) != 0 || !sameFile(opened, st) ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Still the same file by that name: a save that had just made it and
        // lost it to this lock makes another.
        struct stat now {};
        if (::fstatat(folder, leftover.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(now, st))
            (void)::unlinkat(folder, leftover.constData(), 0);
    }
}

// A temporary of this save's own, made so that no other file can be taken
// for it, and locked against removeLeftovers.
struct Temporary {
    Descriptor fd;
    // Holds the lock until the rename, past the checked close of `fd`.
    Descriptor lock;
    QByteArray name;
};

bool makeTemporary(int folder, const QByteArray& name, mode_t mode, Temporary& out) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate =
            QFile::encodeName(FileStorage::newTemporaryName(QFile::decodeName(name)));
        Descriptor fd(::openat(folder, candidate.constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd.isValid()) {
            if (errno == EEXIST) continue;
            return false;
        }
        struct stat made {
        }, named{};
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &made) != 0 ||
            ::fstatat(folder, candidate.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(made, named))
            continue;  // another save's clean-up took it
        out.lock = Descriptor(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!out.lock.isValid()) {
            (void)::unlinkat(folder, candidate.constData(), 0);
            return false;
        }
        out.fd = std::move(fd);
        out.name = candidate;
        return true;
    }
    errno = EEXIST;
    return false;
}

// ---- the two ways to save ----

enum class Replaced { Done, Failed, NotHere };

struct Outcome {
    Replaced how;
    QString why;  // for Failed, and for NotHere when nothing else can be done
};

using Hook = std::function<void(FileStorage::Step, const QByteArray&)>;

// The new file beside the old one, then a rename over it. NotHere when the
// new file could not be the old one's equal (owner, group, mode, attributes,
// links) or the folder takes no new file; nothing has changed then.
Outcome replaceByRename(const Found& file, const QByteArray& head, const Hook& hook) {
    const int folder = file.folder.get();
    const char* name = file.name.constData();
    const struct stat* old = file.st ? &*file.st : nullptr;
    if (old && old->st_nlink != 1) return {Replaced::NotHere, {}};
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return {Replaced::NotHere, because("its folder takes no new file", errno)};

    Descriptor in;
    if (old) {
        // The bytes after the head and the attributes come from the file that
        // was checked, and from no other.
        in = Descriptor(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!in.isValid() && errno == ELOOP)
            return {Replaced::Failed, QStringLiteral("it changed while it was being saved")};
        struct stat now {};
        if (!in.isValid() || ::fstat(in.get(), &now) != 0) return {Replaced::NotHere, {}};
        if (!sameFile(now, *old) || !S_ISREG(now.st_mode))
            return {Replaced::Failed, QStringLiteral("it changed while it was being saved")};
    }

    removeLeftovers(folder, file.name);
    Temporary temporary;
    if (!makeTemporary(folder, file.name, old ? 0600 : 0666, temporary))
        return {Replaced::NotHere, because("its folder takes no new file", errno)};
    const int out = temporary.fd.get();
    auto giveUp = [&](Replaced how, QString why = {}) {
        (void)temporary.fd.close();
        (void)::unlinkat(folder, temporary.name.constData(), 0);
        return Outcome{how, std::move(why)};
    };
    if (old) {
        // The owner first: a change of owner clears what the mode and the
        // attributes then set again.
        if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
            ::fchown(out, old->st_uid, old->st_gid) != 0)
            return giveUp(Replaced::NotHere);
        if (!copyAttributes(in.get(), out)) return giveUp(Replaced::NotHere);
        struct stat made {};
        if (::fchmod(out, old->st_mode & 07777) != 0 || ::fstat(out, &made) != 0 ||
            made.st_mode != old->st_mode || made.st_uid != old->st_uid ||
            made.st_gid != old->st_gid)
            return giveUp(Replaced::NotHere);
    }

    if (!writeAt(out, head.constData(), head.size(), 0))
        return giveUp(Replaced::Failed, because("the new file cannot be written", errno));
    qint64 size = head.size();
    if (old && old->st_size > head.size()) {
        // The bytes after the head, copied a piece at a time, however many.
        struct stat now {};
        if (::fstat(in.get(), &now) != 0)
            return giveUp(Replaced::Failed, because("it cannot be read", errno));
        constexpr qint64 Piece = 1 << 16;
        for (qint64 at = head.size(); at < now.st_size; at += Piece) {
            const std::optional<QByteArray> piece = readAt(in.get(), Piece, at);
            if (!piece) return giveUp(Replaced::Failed, because("it cannot be read", errno));
            if (!writeAt(out, piece->constData(), piece->size(), at))
                return giveUp(Replaced::Failed, because("the new file cannot be written", errno));
            if (piece->size() < Piece) break;
        }
        size = std::max<qint64>(size, now.st_size);
    }
    struct stat written {};
    if (::fsync(out) != 0 || ::fstat(out, &written) != 0)
        return giveUp(Replaced::Failed, because("the new file cannot be written", errno));
    if (written.st_size != size)
        return giveUp(Replaced::Failed, because("the new file cannot be written", EIO));
    if (!temporary.fd.close())
        return giveUp(Replaced::Failed, because("the new file cannot be written", errno));
    hook(FileStorage::Step::TemporaryWritten, temporary.name);
    if (::renameat(folder, temporary.name.constData(), folder, name) != 0) {
        const int error = errno;
        (void)::unlinkat(folder, temporary.name.constData(), 0);
        return {Replaced::Failed, because("the new file cannot take its place", error)};
    }
    // The rename itself on disk; it has happened either way.
    Descriptor dir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.isValid()) (void)::fsync(dir.get());
    return {Replaced::Done, {}};
}

// The head written over the file where it stands, keeping its inode, owner,
// mode, attributes and links. The room is made first; should a write still
// fail, the old head and length are put back.
SaveResult writeInPlace(const Found& file, const QByteArray& head) {
    Descriptor fd(::openat(file.folder.get(), file.name.constData(),
                           O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isValid() && errno == ELOOP)
        return SaveResult::notSaved(QStringLiteral("it changed while it was being saved"));
    struct stat st {};
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0)
        return SaveResult::notSaved(because("it cannot be opened", errno));
    if (!sameFile(st, *file.st) || !S_ISREG(st.st_mode))
        return SaveResult::notSaved(QStringLiteral("it changed while it was being saved"));
    const std::optional<QByteArray> oldHead = readAt(fd.get(), head.size(), 0);
    if (!oldHead) return SaveResult::notSaved(because("it cannot be read", errno));
    if (st.st_size < head.size()) {
        if (const int error = ::posix_fallocate(fd.get(), 0, off_t(head.size())); error != 0) {
            (void)::ftruncate(fd.get(), st.st_size);
            return SaveResult::notSaved(because("it cannot grow", error));
        }
    }
    if (writeAt(fd.get(), head.constData(), head.size(), 0) && ::fsync(fd.get()) == 0) {
        if (fd.close()) return SaveResult::saved();
        return SaveResult::notSaved(because("it cannot be written", errno));
    }
    const int error = errno;
    (void)writeAt(fd.get(), oldHead->constData(), oldHead->size(), 0);
    (void)::ftruncate(fd.get(), std::max<off_t>(st.st_size, 0));
    (void)::fsync(fd.get());
    return SaveResult::notSaved(because("it cannot be written", error));
}

}  // namespace

std::optional<QByteArray> FileStorage::readHead(qsizetype bytes) {
    // Read through any link: reading a file as settings harms nothing, and
    // an operator's link to a shared file keeps working.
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

SaveResult FileStorage::writeHead(const QByteArray& head) {
    Found file;
    if (const QString why = findFile(QFile::encodeName(m_path), file); !why.isEmpty())
        return SaveResult::notSaved(why);
    const uid_t me = ::geteuid();
    if (file.st) {
        const struct stat& st = *file.st;
        if (!S_ISREG(st.st_mode))
            return SaveResult::notSaved(QStringLiteral("it is not a regular file"));
        if (file.throughLink && st.st_uid != me)
            return SaveResult::notSaved(
                byUser("its link leads to a file of another user (uid %1)", st.st_uid));
        // Another user's file under a second name may be a hard link planted
        // to a file elsewhere.
        if (st.st_uid != me && st.st_nlink > 1)
            return SaveResult::notSaved(
                byUser("it is a file of another user (uid %1) with more than one name", st.st_uid));
        // A file the operator made read-only is not saved.
        if (::faccessat(file.folder.get(), file.name.constData(), W_OK, AT_EACCESS) != 0)
            return SaveResult::notSaved(errno == EACCES || errno == EROFS
                                            ? QStringLiteral("the file is read-only")
                                            : because("it cannot be written", errno));
    } else if (file.throughLink) {
        return SaveResult::notSaved(QStringLiteral("its link leads to no file"));
    }
    const Hook hook = [this](Step step, const QByteArray& temporary) {
        if (m_stepHook) m_stepHook(step, QFile::decodeName(temporary));
    };
    hook(Step::Checked, {});

    if (file.st && file.st->st_size > MaxReplacedSize) return writeInPlace(file, head);
    const Outcome renamed = replaceByRename(file, head, hook);
    switch (renamed.how) {
        case Replaced::Done: return SaveResult::saved();
        case Replaced::Failed: return SaveResult::notSaved(renamed.why);
        case Replaced::NotHere: break;
    }
    if (!file.st) return SaveResult::notSaved(renamed.why);
    return writeInPlace(file, head);
}

// Beside the save because it follows the path as the save does.
OwnFile readOwnFile(const QString& path, qsizetype most) {
    OwnFile out;
    Found file;
    if (const QString why = findFile(QFile::encodeName(path), file); !why.isEmpty()) {
        out.refusal = why;
        return out;
    }
    if (!file.st) {
        out.refusal = qt_error_string(ENOENT);
        return out;
    }
    Descriptor fd(::openat(file.folder.get(), file.name.constData(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0) {
        out.refusal = errno == ELOOP ? QStringLiteral("it changed while it was being read")
                                     : qt_error_string(errno);
        return out;
    }
    if (!sameFile(st, *file.st)) {
        out.refusal = QStringLiteral("it changed while it was being read");
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.refusal = QStringLiteral("not a regular file");
        return out;
    }
    out.size = st.st_size;
    out.owner = st.st_uid;
    out.mode = st.st_mode & 07777;
    out.ownedByUser = st.st_uid == ::geteuid();
    if (most > 0) {
        const std::optional<QByteArray> bytes = readAt(fd.get(), most, 0);
        if (!bytes) {
            out.refusal = qt_error_string(errno);
            return out;
        }
        out.bytes = *bytes;
    }
    return out;
}

}  // namespace quindrel
