// Where Setting.ini's bytes live: one contract for the file on disk and the
// tests' file in memory, then what only a real file system shows: a full
// disk, links to devices, FIFOs, owners, hard links, folders the user may
// not write, long files and a killed save's leftover.
#include "settings/settingsfile.h"
#include "settings/storage.h"
#include "support/files.h"
#include "support/memorystorage.h"
#include "support/patience.h"
#include "support/settingsfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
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
        QVERIFY(!b->storage().writeHead(newHead()));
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
            if (storage.writeHead(newHead())) return 20;
            if (readBytes(path) != good) return 21;
            if (QFile::exists(FileStorage::temporaryFor(path))) return 22;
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
                return file.save({2, {"9600", "N", "8", "1"}, 5}) ? 2 : 0;
            },
            3000);
        QCOMPARE(status, 0);

        const struct stat after = statOf(path, false);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(statOf(path).st_mode, targetBefore.st_mode);
        if (!linkTarget.isEmpty()) QCOMPARE(QFile::symLinkTarget(path), linkTarget);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nowhere"))));
        QVERIFY(!QFile::exists(FileStorage::temporaryFor(path)));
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

    // However long the file, every byte past the records is kept.
    void longFileKeepsItsTail() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        QByteArray tail;
        for (int i = 0; tail.size() < 3 * 1024 * 1024; ++i) tail += char(i * 31 % 251);
        QVERIFY(writeBytes(path, goodFile() + tail));
        FileStorage storage(path);
        SettingsFile file(storage);
        QVERIFY(file.save({3, {"9600", "E", "8", "1"}, 4}));
        const QByteArray after = readBytes(path);
        QCOMPARE(after.size(), goodFile().size() + tail.size());
        QCOMPARE(after.left(Head), newHead());
        QVERIFY(after.mid(Head) == tail);
    }

    // A temporary left by a killed save is not left to pile up.
    void leftoverTemporaryIsReused() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Setting.ini"));
        QVERIFY(writeBytes(path, goodFile()));
        QVERIFY(writeBytes(FileStorage::temporaryFor(path), QByteArray(50, 'z')));
        FileStorage storage(path);
        QVERIFY(storage.writeHead(newHead()));
        QCOMPARE(readBytes(path), newHead());
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Setting.ini")});
    }
};

QTEST_GUILESS_MAIN(StorageTest)
#include "tst_storage.moc"
