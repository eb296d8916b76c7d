// The Windows side of the serial layer's and the program's system calls:
// port n is COMn unless the user's file names another COM port, with no
// lock files looked at, --list-ports speaks of COM ports, the drain waits a
// bounded time on a line that does not empty, a crash writes the all-off
// frame to the open line before the crash goes on as it would have. Runs
// under Wine in the Windows build.
#include "app/stoprequest.h"
#include "core/names.h"
#include "serial/platform.h"
#include "serial/portdiscovery.h"
#include "serial/portlock.h"
#include "serial/portpath.h"
#include "support/files.h"
#include "support/patience.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace quindrel;
using quindrel::test::Patience;
using quindrel::test::readBytes;
using quindrel::test::writeBytes;

namespace {

std::wstring wide(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

constexpr UINT QuietEnd = 42;

// Stands for Windows' own handling of a crash (a report, or Wine's
// debugger), which the all-off write hands the crash on to.
LONG WINAPI endQuietly(EXCEPTION_POINTERS*) {
    ::TerminateProcess(::GetCurrentProcess(), QuietEnd);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The child of crashWritesAllOff: the file stands for the open port, opened
// for overlapped I/O as Qt Serial Port opens one.
int crashingChild(const char* how, const char* path) {
    ::SetUnhandledExceptionFilter(endQuietly);
    const HANDLE line = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (line == INVALID_HANDLE_VALUE) return 10;
    platform::setEmergencyLine(line);
    installCrashAllOff();
    if (std::strcmp(how, "abort") == 0) std::abort();
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 11;
}

}  // namespace

class PlatformWinTest : public QObject {
    Q_OBJECT
private:
    // The user's application-data folder, where the ports' files are: a
    // fresh one for each test.
    std::unique_ptr<QTemporaryDir> m_appData;

private Q_SLOTS:
    void init() {
        m_appData = std::make_unique<QTemporaryDir>();
        QVERIFY(m_appData->isValid());
        qputenv("APPDATA", QDir::toNativeSeparators(m_appData->path()).toLocal8Bit());
    }

    // The POSIX lock folders are not looked at: under Wine they are the
    // host's, where a lock of a live process would hold COM1 for ever.
    void portsAreComWithoutLocks() {
        for (int n = 1; n <= 4; ++n) QCOMPARE(portDevicePath(n), QStringLiteral("COM%1").arg(n));
        QTemporaryDir folder;
        const QString lock = folder.filePath(QStringLiteral("LCK..COM1"));
        const QByteArray live = QByteArray::number(QCoreApplication::applicationPid() + 4) + '\n';
        QVERIFY(writeBytes(lock, live));
        for (const PortLock& locks : {PortLock(), PortLock({folder.path()})}) {
            QCOMPARE(locks.stateOf(QStringLiteral("COM1")), PortLock::State::Free);
            QVERIFY(locks.claim(QStringLiteral("COM1")));
        }
        QCOMPARE(readBytes(lock), live);
    }

    // The user's file for port n names its COM port in any of the ways
    // Windows writes one; a COM port from 10 up as the open takes it.
    void fileNamesThePort_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("device");
        QTest::newRow("as --link writes it") << QByteArray("COM7\r\n") << "COM7";
        QTest::newRow("lower case, no line end") << QByteArray("com12") << "COM12";
        QTest::newRow("device form, spaces") << QByteArray("  \\\\.\\COM10 \n") << "COM10";
        QTest::newRow("the highest") << QByteArray("COM256") << "COM256";
        // Named as written, so that the open fails and says which.
        QTest::newRow("beyond COM256") << QByteArray("COM257") << "COM257";
        QTest::newRow("COM0") << QByteArray("COM0") << "COM0";
        QTest::newRow("a printer port") << QByteArray("LPT1") << "LPT1";
    }
    void fileNamesThePort() {
        QFETCH(QByteArray, file);
        QFETCH(QString, device);
        QCOMPARE(portDevicePath(2), QStringLiteral("COM2"));
        QVERIFY(QDir().mkpath(m_appData->filePath(QStringLiteral("quindrel"))));
        QCOMPARE(portLinkPath(2), m_appData->filePath(QStringLiteral("quindrel/Comm2")));
        QVERIFY(writeBytes(portLinkPath(2), file));
        QCOMPARE(portDevicePath(2), device);
        QCOMPARE(portDevicePath(1), QStringLiteral("COM1"));
        const PortAssignment a = portAssignment(2);
        QCOMPARE(a.device, device);
        QVERIFY2(a.reason.contains(QDir::toNativeSeparators(portLinkPath(2))),
                 qPrintable(a.reason));
        QCOMPARE(a.reason.contains(QLatin1String("names no COM port")),
                 comPortName(device).isEmpty());
    }

    // Only a COM port that Windows has is written for a port; nothing is
    // left where one is refused.
    void linkRefuses_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("why");
        QTest::newRow("port 5") << 5 << "COM1"
                                << "port 5 is not 1 to 4";
        QTest::newRow("not a COM port") << 1 << "/dev/ttyS0"
                                        << "is not a COM port";
        QTest::newRow("COM0") << 1 << "COM0"
                              << "is not a COM port";
        QTest::newRow("not there") << 2 << "COM199"
                                   << "Windows has no COM199 now";
    }
    void linkRefuses() {
        QFETCH(int, port);
        QFETCH(QString, device);
        QFETCH(QString, why);
        const LinkOutcome outcome = linkPort(port, device, false);
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.message.contains(why), qPrintable(outcome.message));
        QVERIFY(!QFileInfo::exists(m_appData->filePath(QStringLiteral("quindrel"))));
    }

    // The ports Windows knows, by the names the port field means, and for
    // Comm1 to Comm4 the port each names, why and whether it is there;
    // nothing of links or of the \\.\COM1 form.
    void listingNamesComPorts() {
        const QString listing = portListing();
        QVERIFY2(!listing.contains(QLatin1String("link"), Qt::CaseInsensitive),
                 qPrintable(listing));
        QVERIFY2(!listing.contains(QLatin1String("\\\\.\\")), qPrintable(listing));
        QStringList present;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            present << info.portName();
            QVERIFY2(listing.contains(QLatin1Char('\n') + info.portName() + QLatin1Char('\t')) ||
                         listing.startsWith(info.portName() + QLatin1Char('\t')),
                     qPrintable(listing));
        }
        QVERIFY(listing.contains(QLatin1String("\nPort\tDevice\tWhy\tPresent\n")));
        for (int n = 1; n <= 4; ++n) {
            const QString com = QStringLiteral("COM%1").arg(n);
            const QString line =
                QStringLiteral("Comm%1\t%2\tdefault, no mapping in %3\t%4\n")
                    .arg(n)
                    .arg(com, QDir::toNativeSeparators(portLinkPath(n)),
                         present.contains(com) ? QStringLiteral("yes") : QStringLiteral("no"));
            QVERIFY2(listing.contains(line), qPrintable(listing));
        }
    }

    // A pipe nobody reads holds a flush as a stuck line does: the wait ends
    // at its time, and once the far end has read, the line drains.
    void drainIsBounded() {
        const QString name = QStringLiteral("\\\\.\\pipe\\quindrel-drain-%1")
                                 .arg(QCoreApplication::applicationPid());
        const HANDLE line =
            ::CreateNamedPipeW(wide(name).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                               1, 4096, 4096, 0, nullptr);
        QVERIFY(line != INVALID_HANDLE_VALUE);
        const HANDLE board = ::CreateFileW(wide(name).c_str(), GENERIC_READ, 0, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(board != INVALID_HANDLE_VALUE);
        DWORD n = 0;
        QVERIFY(::WriteFile(line, "T0000", 5, &n, nullptr) && n == 5);
        QVERIFY(!platform::drainLine(line, 300));
        char got[5];
        QVERIFY(::ReadFile(board, got, 5, &n, nullptr) && n == 5);
        QCOMPARE(QByteArray(got, 5), QByteArray("T0000"));
        QVERIFY(platform::drainLine(line, Patience));
        ::CloseHandle(board);
        ::CloseHandle(line);
    }

    // The crash's last word, once after an access violation and once after
    // abort() (where an escaped C++ exception ends too).
    void crashWritesAllOff_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("access violation") << "fault";
        QTest::newRow("abort") << "abort";
    }
    void crashWritesAllOff() {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString line = QDir::toNativeSeparators(dir.filePath(QStringLiteral("line.bin")));
        QVERIFY(writeBytes(line, {}));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--crash"), how, line});
        QVERIFY(child.waitForFinished(Patience));
        // After the write the crash went on: to the filter before ours, or
        // to abort()'s own end.
        QCOMPARE(child.exitCode(), how == QLatin1String("abort") ? 3 : int(QuietEnd));
        QCOMPARE(readBytes(line), QByteArray("T0000"));
    }
};

int main(int argc, char* argv[]) {
    if (argc == 4 && std::strcmp(argv[1], "--crash") == 0) return crashingChild(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    PlatformWinTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_platform_win.moc"
