// The session log's file on Windows: a Windows path (C:\...\relay.log),
// appended to, read by another program while the console writes it, shared
// by two consoles without either overwriting the other's lines, and refused
// with Windows' reason where there is no file to be had. Runs under Wine in
// the Windows build.
#include "controller/sessionlog.h"
#include "support/files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

using quindrel::SessionLog;
using quindrel::test::readBytes;
using quindrel::test::writeBytes;

namespace {

// What another program reads of a file while it is open elsewhere, sharing
// it as a viewer does.
QByteArray readWhileOpen(const QString& path) {
    const HANDLE file = ::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(),
                                      GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<not shared>";
    QByteArray out(1 << 16, Qt::Uninitialized);
    DWORD n = 0;
    if (!::ReadFile(file, out.data(), DWORD(out.size()), &n, nullptr)) n = 0;
    ::CloseHandle(file);
    out.truncate(n);
    return out;
}

}  // namespace

class LogFileWinTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void appendsAndShares() {
        QTemporaryDir dir;
        const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("relay.log")));
        QVERIFY(path.contains(QLatin1Char('\\')));
        QVERIFY(writeBytes(path, "an earlier session\n"));
        QString error;
        const std::unique_ptr<SessionLog> log = SessionLog::open(path, &error);
        QVERIFY2(log, qPrintable(error));
        log->record("connected", "COM1");
        QVERIFY(log->flush());
        const QByteArray seen = readWhileOpen(path);
        QVERIFY2(seen.startsWith("an earlier session\n"), seen.constData());
        QVERIFY2(seen.contains(" connected COM1\n"), seen.constData());
        log->close();
        QVERIFY(!log->hasFailed());
        QVERIFY(readBytes(path).endsWith(" end\n"));
    }

    // Each write goes to the end of the file as it is then.
    void twoConsolesKeepEachOthersLines() {
        QTemporaryDir dir;
        const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("relay.log")));
        QString error;
        const std::unique_ptr<SessionLog> first = SessionLog::open(path, &error);
        const std::unique_ptr<SessionLog> second = SessionLog::open(path, &error);
        QVERIFY2(first && second, qPrintable(error));
        constexpr int Lines = 200;
        for (int i = 0; i < Lines; ++i) {
            first->record("sent", "first " + QByteArray::number(i));
            second->record("sent", "second " + QByteArray::number(i));
            // Writes of both, interleaved on the way to the file.
            if (i % 20 == 0) {
                QVERIFY(first->flush());
                QVERIFY(second->flush());
            }
        }
        first->close();
        second->close();
        const QList<QByteArray> lines = readBytes(path).split('\n');
        for (const char* who : {"first", "second"})
            for (int i = 0; i < Lines; ++i) {
                const QByteArray wanted = QByteArray(" sent ") + who + ' ' + QByteArray::number(i);
                QCOMPARE(std::count_if(lines.cbegin(), lines.cend(),
                                       [&](const QByteArray& l) { return l.endsWith(wanted); }),
                         1);
            }
        // Each a whole line of its own (start, the frames, end) after the time stamp.
        QCOMPARE(lines.size(), 2 * (Lines + 2) + 1);
        for (const QByteArray& l : lines.first(lines.size() - 1))
            QVERIFY2(l.size() > 24 && l.at(0) >= '1' && l.at(0) <= '9', l.constData());
    }

    void refused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");  // empty: Windows' own words
        QTest::newRow("no such folder") << "gone\\relay.log"
                                        << "";
        QTest::newRow("a folder") << "folder"
                                  << "it is a folder";
    }
    void refused() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        const QString path = QDir::toNativeSeparators(dir.path()) + QLatin1Char('\\') + name;
        QString error;
        QVERIFY(!SessionLog::openFile(path, &error));
        if (reason.isEmpty())
            QVERIFY2(!error.isEmpty() && !error.startsWith(QLatin1String("error ")),
                     qPrintable(error));
        else
            QCOMPARE(error, reason);
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
    }
};

QTEST_GUILESS_MAIN(LogFileWinTest)
#include "tst_logfile_win.moc"
