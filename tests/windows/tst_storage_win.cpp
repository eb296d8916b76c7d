// Setting.ini on a Windows file system, through Windows paths: a new file, a
// replaced one with every byte past the records kept, and what keeps the old
// file whole when a save cannot finish: another program holding the file, a
// temporary lost before the replace, a read-only file. Also hard links, a
// killed save's leftover, a folder or no folder where the file should be.
// Runs under Wine in the Windows build.
#include "settings/settingsfile.h"
#include "settings/storage.h"
#include "support/files.h"
#include "support/settingsfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using namespace quindrel;
using quindrel::test::readBytes;
using quindrel::test::settingsFixture;
using quindrel::test::writeBytes;

namespace {

constexpr qsizetype Head = records::ShortestWhole;

QByteArray goodFile() { return settingsFixture(2, {"4800", "Odd", "7", "2"}, 9); }
QByteArray newHead() { return settingsFixture(3, {"9600", "E", "8", "1"}, 4); }

std::wstring wide(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

// A folder and Setting.ini in it, named as Windows names them
// (C:\users\...\Setting.ini).
struct Folder {
    QTemporaryDir dir;
    QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("Setting.ini")));

    [[nodiscard]] QStringList entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

// Another program's handle on a file, shared as it says.
class Holder {
public:
    Holder(const QString& path, DWORD share)
        : m_handle(::CreateFileW(wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Holder() {
        if (isValid()) ::CloseHandle(m_handle);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    [[nodiscard]] bool isValid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

}  // namespace

class StorageWinTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The first run leaves an empty file; a save to no file makes it whole,
    // through the temporary and a move.
    void newFile() {
        Folder f;
        FileStorage storage(f.path);
        QCOMPARE(storage.readHead(Head), std::optional<QByteArray>(QByteArray()));
        QVERIFY(QFile::exists(f.path));
        QVERIFY(QFile::remove(f.path));
        QVERIFY(storage.writeHead(newHead()));
        QCOMPARE(readBytes(f.path), newHead());
        QCOMPARE(f.entries(), QStringList{QStringLiteral("Setting.ini")});
    }

    // The head goes over the start and everything past it stays, however
    // long; a short file grows to the head. The path comes either way.
    void replacesTheFile_data() {
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<bool>("nativePath");
        for (int size : {0, 10, 644, 1000, 3 * 1024 * 1024})
            QTest::addRow("%d bytes", size) << size << true;
        QTest::newRow("1000 bytes, forward slashes") << 1000 << false;
    }
    void replacesTheFile() {
        QFETCH(int, oldSize);
        QFETCH(bool, nativePath);
        Folder f;
        QByteArray old;
        for (int i = 0; old.size() < oldSize; ++i) old += char(i * 31 % 251);
        QVERIFY(writeBytes(f.path, old));
        FileStorage storage(nativePath ? f.path : QDir::fromNativeSeparators(f.path));
        QCOMPARE(storage.readHead(Head), std::optional<QByteArray>(old.left(Head)));
        QStringList temporaries;
        storage.setStepHook([&](FileStorage::Step step, const QString& temporary) {
            if (step == FileStorage::Step::TemporaryWritten) temporaries << temporary;
        });
        QVERIFY(storage.writeHead(newHead()));
        const QByteArray after = readBytes(f.path);
        QCOMPARE(after.size(), std::max<qsizetype>(Head, old.size()));
        QVERIFY(after == newHead() + old.mid(Head));
        QCOMPARE(storage.readHead(Head), std::optional<QByteArray>(newHead()));
        // Replaced through a temporary of its own, and nothing left beside it;
        // a long file is not copied but has its head written in place.
        const bool replaced = oldSize <= FileStorage::MaxReplacedSize;
        QCOMPARE(temporaries.size(), replaced ? 1 : 0);
        if (replaced)
            QVERIFY(
                FileStorage::isTemporaryName(f.path, QFileInfo(temporaries.first()).fileName()));
        QCOMPARE(f.entries(), QStringList{QStringLiteral("Setting.ini")});
    }

    // Another program that holds the file open, sharing it for writing but
    // not for renaming (as some editors and backups do): the load reads it,
    // and the save writes the head where the file stands.
    void heldFileIsWrittenInPlace() {
        Folder f;
        const QByteArray old = goodFile() + QByteArray(3000, 't');
        QVERIFY(writeBytes(f.path, old));
        const Holder holder(f.path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        QVERIFY(holder.isValid());
        FileStorage storage(f.path);
        QCOMPARE(storage.readHead(Head), std::optional<QByteArray>(old.left(Head)));
        QVERIFY(storage.writeHead(newHead()));
        QVERIFY(readBytes(f.path) == newHead() + old.mid(Head));
        QCOMPARE(f.entries(), QStringList{QStringLiteral("Setting.ini")});
    }

    // A save that cannot write the file says why and leaves it byte for
    // byte, with nothing beside it: another program holds it for reading
    // alone, or the new file is gone before it could take the old one's
    // place.
    void failedSaveKeepsTheOldFile_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("held, shared for reading only") << "held";
        QTest::newRow("temporary lost") << "temporary lost";
    }
    void failedSaveKeepsTheOldFile() {
        QFETCH(QString, how);
        Folder f;
        const QByteArray old = goodFile() + QByteArray(3000, 't');
        QVERIFY(writeBytes(f.path, old));
        FileStorage storage(f.path);
        std::unique_ptr<Holder> holder;
        if (how == QLatin1String("held")) {
            holder = std::make_unique<Holder>(f.path, FILE_SHARE_READ);
            QVERIFY(holder->isValid());
            QCOMPARE(storage.readHead(Head), std::optional<QByteArray>(old.left(Head)));
        } else {
            storage.setStepHook([](FileStorage::Step step, const QString& temporary) {
                if (step == FileStorage::Step::TemporaryWritten)
                    QVERIFY(::DeleteFileW(wide(temporary).c_str()));
            });
        }
        const SaveResult saved = storage.writeHead(newHead());
        QVERIFY(!saved);
        // The reason is Windows' own, after what failed.
        QVERIFY2(saved.reason().contains(QLatin1String(": ")), qPrintable(saved.reason()));
        holder.reset();
        QVERIFY(readBytes(f.path) == old);
        QCOMPARE(f.entries(), QStringList{QStringLiteral("Setting.ini")});
        // Once the file is free again the next save goes through.
        storage.setStepHook({});
        QVERIFY(storage.writeHead(newHead()));
        QVERIFY(readBytes(f.path) == newHead() + old.mid(Head));
    }

    void readOnlyFileIsNotSaved() {
        Folder f;
        QVERIFY(writeBytes(f.path, goodFile()));
        QVERIFY(::SetFileAttributesW(wide(f.path).c_str(), FILE_ATTRIBUTE_READONLY));
        FileStorage storage(f.path);
        QCOMPARE(storage.readHead(Head), std::optional<QByteArray>(goodFile().left(Head)));
        const SaveResult saved = storage.writeHead(newHead());
        QCOMPARE(saved.reason(), QStringLiteral("the file is read-only"));
        QVERIFY(::SetFileAttributesW(wide(f.path).c_str(), FILE_ATTRIBUTE_NORMAL));
        QCOMPARE(readBytes(f.path), goodFile());
        QCOMPARE(f.entries(), QStringList{QStringLiteral("Setting.ini")});
    }

    // A file with a second name is written where it stands, so that both
    // names keep showing the one file.
    void hardLinksKept() {
        Folder f;
        const QString other =
            QDir::toNativeSeparators(f.dir.filePath(QStringLiteral("shared.ini")));
        QVERIFY(writeBytes(f.path, goodFile()));
        QVERIFY(::CreateHardLinkW(wide(other).c_str(), wide(f.path).c_str(), nullptr));
        FileStorage storage(f.path);
        QVERIFY(storage.writeHead(newHead()));
        QCOMPARE(readBytes(f.path), newHead());
        QCOMPARE(readBytes(other), newHead());
        QCOMPARE(f.entries().size(), 2);
    }

    // A temporary left by a killed save goes with the next save; one that a
    // running save holds open stays.
    void leftoverTemporaries_data() {
        QTest::addColumn<bool>("held");
        QTest::newRow("a killed save's") << false;
        QTest::newRow("a running save's") << true;
    }
    void leftoverTemporaries() {
        QFETCH(bool, held);
        Folder f;
        const QString leftover = FileStorage::temporaryPrefix(f.path) + QStringLiteral("k1lled");
        QVERIFY(FileStorage::isTemporaryName(f.path, QFileInfo(leftover).fileName()));
        QVERIFY(writeBytes(f.path, goodFile()));
        QVERIFY(writeBytes(leftover, QByteArray(50, 'z')));
        std::unique_ptr<Holder> holder;
        if (held) holder = std::make_unique<Holder>(leftover, FILE_SHARE_READ | FILE_SHARE_WRITE);
        FileStorage storage(f.path);
        QVERIFY(storage.writeHead(newHead()));
        QCOMPARE(readBytes(f.path), newHead());
        holder.reset();
        QCOMPARE(QFile::exists(leftover), held);
        if (held) QCOMPARE(readBytes(leftover), QByteArray(50, 'z'));
    }

    // A folder by that name is no settings file; a missing folder takes none.
    void noFileThere_data() {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder at its name") << true << "it is not a regular file";
        QTest::newRow("no folder for it") << false << "its folder cannot be opened: ";
    }
    void noFileThere() {
        QFETCH(bool, folder);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = QDir::toNativeSeparators(dir.filePath(
            folder ? QStringLiteral("Setting.ini") : QStringLiteral("gone/Setting.ini")));
        if (folder) QVERIFY(QDir().mkdir(path));
        FileStorage storage(path);
        SettingsFile file(storage);
        const LoadedSettings loaded = file.load();
        QVERIFY(!loaded.port);
        const SaveResult saved = storage.writeHead(newHead());
        QVERIFY(!saved);
        QVERIFY2(saved.reason().startsWith(reason), qPrintable(saved.reason()));
        QCOMPARE(QFileInfo(path).isDir(), folder);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
    }
};

QTEST_GUILESS_MAIN(StorageWinTest)
#include "tst_storage_win.moc"
