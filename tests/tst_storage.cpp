// Where Setting.ini's bytes live: one contract for the file on disk and the
// tests' file in memory, then what only a real file system shows: a full
// disk, links to devices, FIFOs, owners, hard links, folders the user may
// not write, long files, a killed save's leftover, links planted by another
// user, a file swapped during the save, extended attributes and ACLs, and
// two saves at once.
#include "settings/settingsfile.h"
#include "settings/storage.h"
#include "support/files.h"
#include "support/memorystorage.h"
#include "support/patience.h"
#include "support/settingsfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWaitCondition>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

using namespace quindrel;
using quindrel::test::MemoryStorage;
using quindrel::test::readBytes;
using quindrel::test::settingsFixture;
using quindrel::test::writeBytes;

namespace {

constexpr qsizetype Head = records::ShortestWhole;

// A storage and the bytes behind it, to set up and to look at directly.
class Backend {
public:
    virtual ~Backend() = default;
    virtual SettingsStorage& storage() = 0;
    // What the file holds; nothing when there is no file.
    virtual std::optional<QByteArray> bytes() = 0;
    virtual void put(const QByteArray& bytes) = 0;
    // No file that can be read where the file should be.
    virtual void makeUnavailable() = 0;
};

class MemoryBackend final : public Backend {
public:
    SettingsStorage& storage() override { return m_storage; }
    std::optional<QByteArray> bytes() override { return m_storage.content; }
    void put(const QByteArray& bytes) override { m_storage.content = bytes; }
    void makeUnavailable() override { m_storage.content.reset(); }

private:
    MemoryStorage m_storage;
};

class FileBackend final : public Backend {
public:
    FileBackend() : m_storage(m_dir.filePath(QStringLiteral("Setting.ini"))) {}
    SettingsStorage& storage() override { return m_storage; }
    std::optional<QByteArray> bytes() override {
        if (!QFile::exists(m_storage.path())) return std::nullopt;
        return readBytes(m_storage.path());
    }
    void put(const QByteArray& bytes) override { QVERIFY(writeBytes(m_storage.path(), bytes)); }
    void makeUnavailable() override { QVERIFY(QDir().mkdir(m_storage.path())); }

private:
    QTemporaryDir m_dir;
    FileStorage m_storage;
};

std::unique_ptr<Backend> makeBackend(const QString& kind) {
    if (kind == QLatin1String("file")) return std::make_unique<FileBackend>();
    return std::make_unique<MemoryBackend>();
}

void addBackends() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("memory") << QStringLiteral("memory");
    QTest::newRow("file") << QStringLiteral("file");
}

bool isRoot() { return ::geteuid() == 0; }

// Runs `body` in a child process and gives its exit status, or -1 when it
// did not end within the deadline (it is killed then).
int inChild(const std::function<int()>& body, int ms = quindrel::test::Patience) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    if (pid < 0) return -2;
    QDeadlineTimer deadline(ms);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        QThread::msleep(5);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// Drops to the nobody user in a child process.
bool becomeNobody() {
    const passwd* nobody = ::getpwnam("nobody");
    return nobody && ::setgroups(0, nullptr) == 0 &&
           ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) == 0 &&
           ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) == 0;
}

uid_t nobodyUid() {
    const passwd* nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_uid : uid_t(65534);
}
gid_t nobodyGid() {
    const passwd* nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_gid : gid_t(65534);
}

QByteArray goodFile() { return settingsFixture(2, {"4800", "Odd", "7", "2"}, 9); }
QByteArray newHead() { return settingsFixture(3, {"9600", "E", "8", "1"}, 4); }

struct stat statOf(const QString& path, bool followLinks = true) {
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    if (followLinks)
        ::stat(p.constData(), &st);
    else
        ::lstat(p.constData(), &st);
    return st;
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

// The save temporaries of `path` found in `dir`.
QStringList temporaries(const QString& dir, const QString& path) {
    QStringList out;
    for (const QString& name : entries(dir))
        if (FileStorage::isTemporaryName(path, name)) out << name;
    return out;
}

QByteArray attribute(const QString& path, const char* name) {
    const QByteArray p = QFile::encodeName(path);
    QByteArray value(4096, '\0');
    const ssize_t n = ::getxattr(p.constData(), name, value.data(), size_t(value.size()));
    return n < 0 ? QByteArray("<none>") : value.left(n);
}

bool setAttribute(const QString& path, const char* name, const QByteArray& value) {
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(),
                      size_t(value.size()), 0) == 0;
}

// A POSIX ACL as the kernel keeps it in system.posix_acl_access: the owner
// rw-, user `reader` r--, the group r--, the mask r--, others nothing.
QByteArray aclGivingReadTo(uid_t reader) {
    QByteArray out;
    auto put = [&out](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xff);
    };
    auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    };
    constexpr quint32 NoId = 0xffffffff;
    put(2, 4);  // the format's version
    entry(0x01, 6, NoId);
    entry(0x02, 4, reader);
    entry(0x04, 4, NoId);
    entry(0x10, 4, NoId);
    entry(0x20, 0, NoId);
    return out;
}

}  // namespace

class StorageTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- the contract, on both ----

    void missingFileIsCreatedEmpty_data() { addBackends(); }
    void missingFileIsCreatedEmpty() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        QCOMPARE(b->storage().readHead(Head), std::optional<QByteArray>(QByteArray()));
        QCOMPARE(b->bytes(), std::optional<QByteArray>(QByteArray()));
    }

    // The head goes over the start; what lies past it stays; a short file
    // reads short and grows to the head.
    void headOverTheStart_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("oldSize");
        for (const char* kind : {"memory", "file"})
            for (int size : {0, 10, 644, 1000})
                QTest::addRow("%s, %d bytes", kind, size) << QString::fromLatin1(kind) << size;
    }
    void headOverTheStart() {
        QFETCH(QString, kind);
        QFETCH(int, oldSize);
        auto b = makeBackend(kind);
        const QByteArray old(oldSize, 'a');
        b->put(old);
        QCOMPARE(b->storage().readHead(Head), std::optional<QByteArray>(old.left(Head)));
        const QByteArray head(Head, 'b');
        QVERIFY(b->storage().writeHead(head));
        QCOMPARE(b->bytes(), std::optional<QByteArray>(head + old.mid(Head)));
        QCOMPARE(b->storage().readHead(Head), std::optional<QByteArray>(head));
        QCOMPARE(b->storage().readHead(5), std::optional<QByteArray>(head.left(5)));
    }

    void unavailableFile_data() { addBackends(); }
    void unavailableFile() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        b->makeUnavailable();
        QCOMPARE(b->storage().readHead(Head), std::nullopt);
        const SaveResult saved = b->storage().writeHead(newHead());
        QVERIFY(!saved);
        QCOMPARE(saved.reason(), QStringLiteral("it is not a regular file"));
    }

    // ---- what only a real file system shows ----

    // A full disk: the old file stays byte for byte and no temporary is left.
    void fullDiskKeepsTheOldFile_data() {
        QTest::addColumn<bool>("tmpfs");
        QTest::newRow("file size limit") << false;
        QTest::newRow("full tmpfs") << true;
    }
    void fullDiskKeepsTheOldFile() {
        QFETCH(bool, tmpfs);
        if (tmpfs && !isRoot()) QSKIP("mounting a small tmpfs needs root");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        const QByteArray good = goodFile() + QByteArray(3000, 't');
        if (!tmpfs) QVERIFY(writeBytes(path, good));
        const int status = inChild([&] {
            if (tmpfs) {
                // A mount of our own, seen by this child only.
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0,
                            "size=64k") != 0)
                    return 77;
                if (!writeBytes(path, good)) return 10;
                QFile filler(dir.filePath(QStringLiteral("filler")));
                if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return 11;
                const QByteArray block(4096, 'f');
                while (filler.write(block) == block.size()) {
                }
            } else {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{100, 100};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 13;
            }
            FileStorage storage(path);
            const SaveResult saved = storage.writeHead(newHead());
            if (saved) return 20;
            if (readBytes(path) != good) return 21;
            if (!temporaries(dir.path(), path).isEmpty()) return 22;
            // The system's reason reaches the operator.
            const QString expected = QString::fromLocal8Bit(std::strerror(tmpfs ? ENOSPC : EFBIG));
            if (!saved.reason().contains(expected)) return 23;
            return 0;
        });
        if (status == 77) QSKIP("this machine does not let the test mount a tmpfs");
        QCOMPARE(status, 0);
        if (!tmpfs) {
            QCOMPARE(readBytes(path), good);
            QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Setting.ini")});
        }
    }

    // A link to a device, a FIFO, a folder or a socket is never read or
    // written, and the start-up does not wait on it.
    void specialFilesAreLeftAlone_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a character device") << "device link";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a FIFO") << "fifo link";
        QTest::newRow("folder") << "folder";
        QTest::newRow("dangling link") << "dangling";
    }
    void specialFilesAreLeftAlone() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        const QByteArray special = QFile::encodeName(dir.filePath(QStringLiteral("special")));
        QString linkTarget;
        if (kind == QLatin1String("device link")) {
            // Our own node for the null device, so nothing outside the test is at stake.
            if (isRoot()) QCOMPARE(::mknod(special.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
            linkTarget = isRoot() ? QFile::decodeName(special) : QStringLiteral("/dev/null");
            QVERIFY(QFile::link(linkTarget, path));
        } else if (kind.startsWith(QLatin1String("fifo"))) {
            QCOMPARE(::mkfifo(special.constData(), 0666), 0);
            if (kind == QLatin1String("fifo"))
                QVERIFY(QFile::rename(QFile::decodeName(special), path));
            else
                QVERIFY(QFile::link(QFile::decodeName(special), path));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else {
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), path));
        }
        const struct stat before = statOf(path, false);
        const struct stat targetBefore = statOf(path);

        // Loading in a child, so that a wait on the FIFO ends the test.
        const int status = inChild(
            [&] {
                FileStorage storage(path);
                SettingsFile file(storage);
                const LoadedSettings loaded = file.load();
                if (loaded.port || loaded.delayTime != 0) return 1;
                const SaveResult saved = file.save({2, {"9600", "N", "8", "1"}, 5});
                if (saved) return 2;
                return saved.reason().isEmpty() ? 3 : 0;
            },
            3000);
        QCOMPARE(status, 0);

        const struct stat after = statOf(path, false);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(statOf(path).st_mode, targetBefore.st_mode);
        if (!linkTarget.isEmpty()) QCOMPARE(QFile::symLinkTarget(path), linkTarget);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nowhere"))));
        QCOMPARE(temporaries(dir.path(), path), QStringList());
    }

    // A save follows a link to a regular file and updates the target.
    void linkToARegularFile() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("real.ini"));
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        QVERIFY(writeBytes(target, goodFile()));
        QVERIFY(QFile::link(target, path));
        FileStorage storage(path);
        QVERIFY(storage.writeHead(newHead()));
        QCOMPARE(QFile::symLinkTarget(path), target);
        QCOMPARE(readBytes(target), newHead());
    }

    // What the operator set up stays: mode, hard links, owner.
    void modeAndHardLinksKept() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        const QString other = dir.filePath(QStringLiteral("shared.ini"));
        QVERIFY(writeBytes(path, goodFile()));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        FileStorage storage(path);
        QVERIFY(storage.writeHead(newHead()));
        QCOMPARE(statOf(path).st_mode & 07777, mode_t(0640));
        QCOMPARE(readBytes(path), newHead());

        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                 0);
        const ino_t inode = statOf(path).st_ino;
        QVERIFY(storage.writeHead(goodFile()));
        QCOMPARE(readBytes(other), goodFile());
        QCOMPARE(statOf(path).st_ino, inode);
        QCOMPARE(statOf(path).st_nlink, nlink_t(2));
        QCOMPARE(entries(dir.path()).size(), 2);
    }

    void ownerKept() {
        if (!isRoot()) QSKIP("giving the file to another user needs root");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        QVERIFY(writeBytes(path, goodFile()));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), nobodyUid(), nobodyGid()), 0);
        FileStorage storage(path);
        QVERIFY(storage.writeHead(newHead()));
        QCOMPARE(statOf(path).st_uid, nobodyUid());
        QCOMPARE(statOf(path).st_gid, nobodyGid());
        QCOMPARE(readBytes(path), newHead());
    }

    // A folder the user may not write: a file the user may write is saved
    // in place; one the user may not write is not saved. As root the case
    // runs as nobody.
    void folderTheUserMayNotWrite_data() {
        QTest::addColumn<bool>("fileWritable");
        QTest::newRow("writable file") << true;
        QTest::newRow("read-only file") << false;
    }
    void folderTheUserMayNotWrite() {
        QFETCH(bool, fileWritable);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + QStringLiteral("/Setting.ini");
        QVERIFY(writeBytes(path, goodFile()));
        const QByteArray p = QFile::encodeName(path);
        if (isRoot()) {
            QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            QCOMPARE(::chmod(p.constData(), 0644), 0);
            if (fileWritable) QCOMPARE(::chown(p.constData(), nobodyUid(), nobodyGid()), 0);
        } else {
            QCOMPARE(::chmod(p.constData(), fileWritable ? 0644 : 0444), 0);
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        }
        const int status = inChild([&] {
            if (isRoot() && !becomeNobody()) return 30;
            FileStorage storage(path);
            return storage.writeHead(newHead()) ? 1 : 0;
        });
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QCOMPARE(status, fileWritable ? 1 : 0);
        QCOMPARE(readBytes(path), fileWritable ? newHead() : goodFile());
        QCOMPARE(entries(folder), QStringList{QStringLiteral("Setting.ini")});
    }

    // However long the file, every byte past the records is kept, and only
    // the records are written: a long file's save costs no more disk (a
    // sparse one stays sparse, where a copy would fill its holes).
    void longFileKeepsItsTail_data() {
        QTest::addColumn<qint64>("tail");
        QTest::addColumn<bool>("sparse");
        QTest::newRow("short tail") << qint64(5000) << false;
        QTest::newRow("3 MiB tail") << qint64(3 * 1024 * 1024) << false;
        QTest::newRow("2 GiB sparse") << (qint64(2) << 30) << true;
    }
    void longFileKeepsItsTail() {
        QFETCH(qint64, tail);
        QFETCH(bool, sparse);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        QByteArray bytes;
        if (!sparse)
            for (int i = 0; bytes.size() < tail; ++i) bytes += char(i * 31 % 251);
        QVERIFY(writeBytes(path, goodFile() + bytes));
        const QByteArray name = QFile::encodeName(path);
        if (sparse) QVERIFY(::truncate(name.constData(), off_t(goodFile().size() + tail)) == 0);
        struct stat before {};
        QVERIFY(::stat(name.constData(), &before) == 0);
        FileStorage storage(path);
        SettingsFile file(storage);
        QVERIFY(file.save({3, {"9600", "E", "8", "1"}, 4}));
        struct stat after {};
        QVERIFY(::stat(name.constData(), &after) == 0);
        QCOMPARE(qint64(after.st_size), goodFile().size() + tail);
        QVERIFY(after.st_blocks <= before.st_blocks + 8);
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.read(Head), newHead());
        if (!sparse) QVERIFY(saved.readAll() == bytes);
    }

    // A temporary left by a killed save is removed, never written again; one
    // that a running save holds is left to it.
    void leftoverTemporaries_data() {
        QTest::addColumn<bool>("held");
        QTest::newRow("a killed save's") << false;
        QTest::newRow("a running save's") << true;
    }
    void leftoverTemporaries() {
        QFETCH(bool, held);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        const QString leftover = FileStorage::temporaryPrefix(path) + QStringLiteral("k1lled");
        QVERIFY(FileStorage::isTemporaryName(path, QFileInfo(leftover).fileName()));
        QVERIFY(writeBytes(path, goodFile()));
        QVERIFY(writeBytes(leftover, QByteArray(50, 'z')));
        QFile holder(leftover);
        if (held) {
            QVERIFY(holder.open(QIODevice::ReadOnly));
            QCOMPARE(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);
        }
        FileStorage storage(path);
        QStringList used;
        storage.setStepHook([&](FileStorage::Step step, const QString& temporary) {
            if (step == FileStorage::Step::TemporaryWritten) used << temporary;
        });
        QVERIFY(storage.writeHead(newHead()));
        QCOMPARE(readBytes(path), newHead());
        QCOMPARE(used.size(), 1);
        QVERIFY(used.first() != QFileInfo(leftover).fileName());
        if (held) {
            QCOMPARE(readBytes(leftover), QByteArray(50, 'z'));
            QCOMPARE(entries(dir.path()).size(), 2);
        } else {
            QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Setting.ini")});
        }
    }

    // A save never writes through a link another user planted, nor to a file
    // of another user that a link leads to; it says why, and leaves every
    // file as it was. The load still reads through the link. The folder is
    // one that others may write, as a shared group folder is.
    void plantedLinks_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("reason");  // empty: saved
        QTest::newRow("own link to own file") << "own link, own file"
                                              << "";
        QTest::newRow("another user's link to another user's file")
            << "nobody's link, nobody's file"
            << "the link \"Setting.ini\" belongs to another user";
        QTest::newRow("another user's link to own file")
            << "nobody's link, own file"
            << "the link \"Setting.ini\" belongs to another user";
        QTest::newRow("own link to another user's file")
            << "own link, nobody's file"
            << "its link leads to a file of another user";
        QTest::newRow("through another user's link")
            << "own link, nobody's link, own file"
            << "the link \"middle\" belongs to another user";
        QTest::newRow("through another user's folder link")
            << "own link, nobody's folder link, own file"
            << "the link \"folder\" belongs to another user";
        QTest::newRow("another user's hard link") << "nobody's hard link"
                                                  << "it is a file of another user";
    }
    void plantedLinks() {
        QFETCH(QString, layout);
        QFETCH(QString, reason);
        if (layout.contains(QLatin1String("nobody")) && !isRoot())
            QSKIP("giving a link or a file to another user needs root (lchown)");
        QTemporaryDir dir;
        const QString shared = dir.filePath(QStringLiteral("shared"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(shared));
        QVERIFY(QDir().mkdir(elsewhere));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
        const QString path = shared + QStringLiteral("/Setting.ini");
        const QString target = elsewhere + QStringLiteral("/target.ini");
        QVERIFY(writeBytes(target, goodFile()));
        auto giveAway = [](const QString& file) {
            return ::lchown(QFile::encodeName(file).constData(), nobodyUid(), nobodyGid()) == 0;
        };
        if (layout.contains(QLatin1String("nobody's file"))) QVERIFY(giveAway(target));
        if (layout == QLatin1String("nobody's hard link")) {
            QCOMPARE(
                ::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
                0);
            QVERIFY(giveAway(target));
        } else if (layout == QLatin1String("own link, nobody's link, own file")) {
            const QString middle = shared + QStringLiteral("/middle");
            QVERIFY(QFile::link(target, middle));
            QVERIFY(giveAway(middle));
            QVERIFY(QFile::link(middle, path));
        } else if (layout == QLatin1String("own link, nobody's folder link, own file")) {
            const QString folderLink = shared + QStringLiteral("/folder");
            QVERIFY(QFile::link(elsewhere, folderLink));
            QVERIFY(giveAway(folderLink));
            QVERIFY(QFile::link(QStringLiteral("folder/target.ini"), path));
        } else {
            QVERIFY(QFile::link(target, path));
            if (layout.startsWith(QLatin1String("nobody's link"))) QVERIFY(giveAway(path));
        }
        const struct stat linkBefore = statOf(path, false);

        FileStorage storage(path);
        SettingsFile file(storage);
        QCOMPARE(file.load().delayTime, 9);
        const SaveResult saved = file.save({3, {"9600", "E", "8", "1"}, 4});
        if (reason.isEmpty()) {
            QVERIFY2(saved, qPrintable(saved.reason()));
            QCOMPARE(readBytes(target), newHead());
        } else {
            QVERIFY(!saved);
            QVERIFY2(saved.reason().startsWith(reason), qPrintable(saved.reason()));
            QCOMPARE(readBytes(target), goodFile());
        }
        const struct stat linkAfter = statOf(path, false);
        QCOMPARE(linkAfter.st_ino, linkBefore.st_ino);
        QCOMPARE(linkAfter.st_uid, linkBefore.st_uid);
        QCOMPARE(temporaries(shared, path), QStringList());
        QCOMPARE(temporaries(elsewhere, target), QStringList());
        QCOMPARE(temporaries(elsewhere, path), QStringList());
    }

    // What was checked is what is written: a file swapped for a link, or for
    // another file, between the check and the write is not written through,
    // whether the save renames or writes in place; a link swapped meanwhile
    // does not move the save to its new target.
    void swapDuringTheSave_data() {
        QTest::addColumn<QString>("swap");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("saved");
        for (bool inPlace : {false, true}) {
            const char* how = inPlace ? "in place" : "by rename";
            QTest::addRow("file for a link, %s", how) << "file for a link" << inPlace << false;
            QTest::addRow("file for another file, %s", how)
                << "file for another file" << inPlace << false;
            QTest::addRow("link for another link, %s", how)
                << "link for another link" << inPlace << true;
        }
    }
    void swapDuringTheSave() {
        QFETCH(QString, swap);
        QFETCH(bool, inPlace);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        const QString real = dir.filePath(QStringLiteral("real.ini"));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        const QByteArray victimBytes = QByteArray("root:x:0:0:root:/root:/bin/sh\n").repeated(30);
        QVERIFY(writeBytes(victim, victimBytes));
        const bool linked = swap.startsWith(QLatin1String("link"));
        QVERIFY(writeBytes(linked ? real : path, goodFile()));
        if (linked) QVERIFY(QFile::link(real, path));
        // A second name makes the save write in place.
        if (inPlace)
            QCOMPARE(::link(QFile::encodeName(linked ? real : path).constData(),
                            QFile::encodeName(dir.filePath(QStringLiteral("second"))).constData()),
                     0);
        const QString swapped = dir.filePath(QStringLiteral("swapped"));
        if (swap == QLatin1String("file for another file"))
            QCOMPARE(::link(QFile::encodeName(victim).constData(),
                            QFile::encodeName(swapped).constData()),
                     0);
        else
            QVERIFY(QFile::link(victim, swapped));

        FileStorage storage(path);
        int checks = 0;
        storage.setStepHook([&](FileStorage::Step step, const QString&) {
            if (step != FileStorage::Step::Checked) return;
            ++checks;
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(swapped, path));
        });
        const SaveResult result = storage.writeHead(newHead());
        QCOMPARE(checks, 1);
        QCOMPARE(readBytes(victim), victimBytes);
        if (saved) {
            QVERIFY2(result, qPrintable(result.reason()));
            QCOMPARE(readBytes(real), newHead());
        } else {
            QVERIFY(!result);
            QCOMPARE(result.reason(), QStringLiteral("it changed while it was being saved"));
        }
        QCOMPARE(temporaries(dir.path(), path), QStringList());
    }

    // A save that replaces the file keeps its extended attributes and its ACL,
    // and gives it none it did not have (the folder's default ACL).
    void attributesKept_data() {
        QTest::addColumn<bool>("defaultAcl");
        QTest::newRow("a user attribute and an ACL") << false;
        QTest::newRow("none, in a folder with a default ACL") << true;
    }
    void attributesKept() {
        QFETCH(bool, defaultAcl);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        QVERIFY(writeBytes(path, goodFile() + QByteArray(100, 't')));
        const QByteArray acl = aclGivingReadTo(nobodyUid());
        if (defaultAcl) {
            if (!setAttribute(dir.path(), "system.posix_acl_default", acl))
                QSKIP("this file system keeps no ACLs");
        } else {
            if (!setAttribute(path, "user.quindrel.note", "bench 3"))
                QSKIP("this file system keeps no user attributes");
            if (!setAttribute(path, "system.posix_acl_access", acl))
                QSKIP("this file system keeps no ACLs");
        }
        const QByteArray aclBefore = attribute(path, "system.posix_acl_access");
        const struct stat before = statOf(path);

        FileStorage storage(path);
        QVERIFY(storage.writeHead(newHead()));
        const struct stat after = statOf(path);
        QVERIFY(after.st_ino != before.st_ino);  // replaced, not written in place
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(readBytes(path), newHead() + QByteArray(100, 't'));
        QCOMPARE(attribute(path, "system.posix_acl_access"), aclBefore);
        if (!defaultAcl) QCOMPARE(attribute(path, "user.quindrel.note"), QByteArray("bench 3"));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Setting.ini")});
    }

    // An attribute the user may not set on a new file (security.*) keeps the
    // file where it is: it is written in place, attribute and all. As root,
    // the save runs as nobody.
    void attributeTheUserMayNotSet() {
        if (!isRoot()) QSKIP("setting a security attribute needs root");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        const QString path = folder + QStringLiteral("/Setting.ini");
        QVERIFY(writeBytes(path, goodFile()));
        QCOMPARE(::chown(QFile::encodeName(path).constData(), nobodyUid(), nobodyGid()), 0);
        if (!setAttribute(path, "security.quindrel", "label"))
            QSKIP("this system takes no security attribute of that name");
        const ino_t inode = statOf(path).st_ino;
        const int status = inChild([&] {
            if (!becomeNobody()) return 30;
            FileStorage storage(path);
            return storage.writeHead(newHead()) ? 0 : 1;
        });
        QCOMPARE(status, 0);
        QCOMPARE(readBytes(path), newHead());
        QCOMPARE(statOf(path).st_ino, inode);
        QCOMPARE(attribute(path, "security.quindrel"), QByteArray("label"));
        QCOMPARE(entries(folder), QStringList{QStringLiteral("Setting.ini")});
    }

    // Two consoles closing in one folder at once: each writes a temporary of
    // its own (both stand side by side before either renames), and the file
    // ends whole, as one of them wrote it.
    void twoSavesAtOnce() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        const QByteArray tail(5000, 't');
        QVERIFY(writeBytes(path, goodFile() + tail));

        QMutex mutex;
        QWaitCondition bothWritten;
        QStringList written;
        QStringList seenTogether;
        auto save = [&](const QByteArray& head, SaveResult* result) {
            FileStorage storage(path);
            storage.setStepHook([&](FileStorage::Step step, const QString& temporary) {
                if (step != FileStorage::Step::TemporaryWritten) return;
                QMutexLocker lock(&mutex);
                written << temporary;
                QDeadlineTimer deadline(20000);
                while (written.size() < 2 && !deadline.hasExpired())
                    bothWritten.wait(&mutex, deadline);
                if (written.size() == 2 && seenTogether.isEmpty())
                    seenTogether = temporaries(dir.path(), path);
                bothWritten.wakeAll();
            });
            *result = storage.writeHead(head);
        };
        const QByteArray first = newHead();
        const QByteArray second = goodFile();
        SaveResult firstResult = SaveResult::notSaved({});
        SaveResult secondResult = SaveResult::notSaved({});
        std::unique_ptr<QThread> a(QThread::create(save, first, &firstResult));
        std::unique_ptr<QThread> b(QThread::create(save, second, &secondResult));
        a->start();
        b->start();
        QVERIFY(a->wait(QDeadlineTimer(60000)));
        QVERIFY(b->wait(QDeadlineTimer(60000)));
        QVERIFY2(firstResult, qPrintable(firstResult.reason()));
        QVERIFY2(secondResult, qPrintable(secondResult.reason()));
        QCOMPARE(written.size(), 2);
        QVERIFY(written.at(0) != written.at(1));
        written.sort();
        seenTogether.sort();
        QCOMPARE(seenTogether, written);
        const QByteArray after = readBytes(path);
        QVERIFY(after == first + tail || after == second + tail);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Setting.ini")});
    }
};

QTEST_GUILESS_MAIN(StorageTest)
#include "tst_storage.moc"
