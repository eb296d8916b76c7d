// The running console driven from outside: D-Bus clients that nobody here
// wrote (gdbus, busctl, dbus-send) and quindrel-ctl on a private session
// bus, the start-up options, and the session log, all on the real binary.
#include "desktop.h"
#include "support/files.h"
#include "support/ptyboard.h"
#include "support/settingsfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

using quindrel::e2e::RunningConsole;
using quindrel::e2e::XServer;
using quindrel::test::PtyBoard;
using quindrel::test::settingsFixture;
using quindrel::test::writeBytes;

namespace {

// A session bus of the test's own, in the environment of every process it starts.
class SessionBus {
public:
    SessionBus() {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")});
        m_daemon.start();
        QByteArray out;
        QDeadlineTimer deadline(10000);
        while (!out.contains('\n') && !deadline.hasExpired() && m_daemon.waitForStarted(100)) {
            m_daemon.waitForReadyRead(100);
            out += m_daemon.readAllStandardOutput();
        }
        m_address = out.trimmed();
        if (!m_address.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    }
    ~SessionBus() {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        m_daemon.kill();
        m_daemon.waitForFinished(2000);
    }
    [[nodiscard]] bool isRunning() const { return !m_address.isEmpty(); }

private:
    QProcess m_daemon;
    QByteArray m_address;
};

struct Ran {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// A client run to its end, with standard input closed.
Ran run(const QString& program, const QStringList& args, int ms = 10000) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    Ran r;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished(1000);
        r.err = "timed out";
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

const QString Quindrel = QStringLiteral(QUINDREL_BINARY);
const QString Ctl = QStringLiteral(QUINDREL_CTL);

Ran gdbusCall(const QString& method, const QStringList& args = {}) {
    return run(
        QStringLiteral("gdbus"),
        QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                    QStringLiteral("org.quindrel.Console"), QStringLiteral("--object-path"),
                    QStringLiteral("/Console"), QStringLiteral("--method"),
                    QStringLiteral("org.quindrel.Console1.") + method} +
            args);
}

Ran busctl(const QStringList& args) {
    return run(QStringLiteral("busctl"), QStringList{QStringLiteral("--user")} + args);
}

Ran ctl(const QStringList& args) { return run(Ctl, args); }

// Waits until a process has printed `text` on its standard output.
bool waitForOutput(QProcess& p, QByteArray& seen, const QByteArray& text, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!seen.contains(text) && !deadline.hasExpired()) {
        p.waitForReadyRead(50);
        seen += p.readAllStandardOutput();
    }
    return seen.contains(text);
}

// The console's own lines on standard error; the toolkit may add its own
// about the environment (XDG_RUNTIME_DIR and the like).
QList<QByteArray> saidBy(const QByteArray& errors) {
    QList<QByteArray> ours;
    for (const QByteArray& line : errors.split('\n'))
        if (line.startsWith("quindrel:")) ours.append(line);
    return ours;
}

QByteArray lineSettings() { return settingsFixture(1, {"9600", "N", "8", "1"}, 1); }

// busctl's introspection as "name type signature flags" lines: every
// interface, and the members of the console's own; values left out.
QStringList exported(const QByteArray& introspection) {
    QStringList rows;
    QString interface;
    for (const QByteArray& line : introspection.split('\n')) {
        const QStringList columns =
            QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (columns.size() < 5 || columns.at(0) == QLatin1String("NAME")) continue;
        if (columns.at(1) == QLatin1String("interface")) interface = columns.at(0);
        if (columns.at(1) == QLatin1String("interface") ||
            interface == QLatin1String("org.quindrel.Console1"))
            rows.append(
                QStringList{columns.at(0), columns.at(1), columns.at(2), columns.last()}.join(
                    QLatin1Char(' ')));
    }
    return rows;
}

}  // namespace

class ScriptingTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<XServer> m_x;

private Q_SLOTS:
    void initTestCase() {
        m_x = std::make_unique<XServer>();
        QVERIFY2(m_x->isRunning(), "Xvfb did not start");
    }
    void cleanupTestCase() { m_x.reset(); }

    // A session log that cannot be opened stops the start with one line.
    void logToAFolderThatCannotBeWritten() {
        QTemporaryDir folder;
        QString path = folder.filePath(QStringLiteral("session.log"));
        if (geteuid() == 0)
            path = QStringLiteral("/sys/quindrel-session.log");  // refused even to root
        else
            QVERIFY(::chmod(QFile::encodeName(folder.path()).constData(), 0555) == 0);
        // Past the display check, which comes first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        const Ran r = run(Quindrel, {"--log", path});
        qunsetenv("QT_QPA_PLATFORM");
        QCOMPARE(r.status, 1);
        QVERIFY2(
            r.err.startsWith("quindrel: cannot write the session log " + QFile::encodeName(path)),
            r.err.constData());
        QCOMPARE(r.err.count('\n'), 1);
    }

    // The whole round: D-Bus clients and quindrel-ctl switch the same
    // console the panel shows, refused calls answer with errors and no
    // message box, the signals come, and the session log records it all.
    void scriptsDriveTheRunningConsole() {
        SessionBus bus;
        QVERIFY2(bus.isRunning(), "dbus-daemon did not start");
        PtyBoard board;
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")), lineSettings()));
        const QString logPath = work.filePath(QStringLiteral("session.log"));
        RunningConsole console(*m_x, work.path(), {"--log", logPath});
        console.keepErrors();
        QVERIFY(console.start());

        QProcess monitor;
        monitor.start(QStringLiteral("gdbus"),
                      {"monitor", "--session", "--dest", "org.quindrel.Console"});
        QByteArray signalsSeen;
        QVERIFY(waitForOutput(monitor, signalsSeen, "is owned by"));
        QProcess watch;
        watch.start(Ctl, {"watch"});
        QByteArray watched;
        QVERIFY(waitForOutput(watch, watched, "watching; Ctrl+C ends\n"));

        Ran r = gdbusCall(QStringLiteral("Connect"));
        QCOMPARE(r.status, 0);
        QCOMPARE(board.readWire(5, 3000), QByteArray("T0000"));

        r = busctl({"call", "org.quindrel.Console", "/Console", "org.quindrel.Console1", "SetLoad",
                    "ub", "5", "true"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(board.readWire(5, 3000), QByteArray("T2000"));
        QString wrong = console.wrongIndicators({5});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        r = run(QStringLiteral("dbus-send"),
                {"--session", "--print-reply", "--dest=org.quindrel.Console", "/Console",
                 "org.quindrel.Console1.SetLoads", "uint16:8193"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(board.readWire(5, 3000), QByteArray("T0120"));
        wrong = console.wrongIndicators({0, 13});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        QCOMPARE(busctl({"get-property", "org.quindrel.Console", "/Console",
                         "org.quindrel.Console1", "Loads"})
                     .out,
                 QByteArray("q 8193\n"));
        QCOMPARE(busctl({"get-property", "org.quindrel.Console", "/Console",
                         "org.quindrel.Console1", "Connected"})
                     .out,
                 QByteArray("b true\n"));
        QCOMPARE(busctl({"get-property", "org.quindrel.Console", "/Console",
                         "org.quindrel.Console1", "Port"})
                     .out,
                 QByteArray("s \"Comm1\"\n"));
        // What introspection shows: the interface and the standard ones, and
        // no property claims to announce its changes, for none does.
        r = busctl({"introspect", "org.quindrel.Console", "/Console"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(exported(r.out), (QStringList{
                                      "org.freedesktop.DBus.Introspectable interface - -",
                                      "org.freedesktop.DBus.Peer interface - -",
                                      "org.freedesktop.DBus.Properties interface - -",
                                      "org.quindrel.Console1 interface - -",
                                      ".Connect method - -",
                                      ".Disconnect method - -",
                                      ".SendCommand method s -",
                                      ".SetLoad method ub -",
                                      ".SetLoads method q -",
                                      ".TurnOffAll method - -",
                                      ".Connected property b -",
                                      ".Loads property q -",
                                      ".Port property s -",
                                      ".ConnectionChanged signal b -",
                                      ".LoadsChanged signal q -",
                                      ".Received signal ay -",
                                  }));

        // Refused calls: an error for the caller, nothing on the wire, no box.
        r = gdbusCall(QStringLiteral("Connect"));
        QVERIFY(r.status != 0);
        QVERIFY2(r.err.contains("org.quindrel.Console1.Error.AlreadyOpen"), r.err.constData());
        QVERIFY2(r.err.contains("The selected port is already open"), r.err.constData());
        r = gdbusCall(QStringLiteral("SetLoad"), {"16", "true"});
        QVERIFY2(r.err.contains("org.quindrel.Console1.Error.BadArgument"), r.err.constData());
        QCOMPARE(board.readWire(0, 200), QByteArray());
        QVERIFY(m_x->findWindow(QStringLiteral("Problemi"), 300).isEmpty());

        // The board answers; the signal carries what the log shows.
        QVERIFY(board.send(QByteArray("ok\x01\r\n", 5)));
        QVERIFY(waitForOutput(monitor, signalsSeen, "Console1.Received"));

        // The command-line client on the same console.
        r = ctl({"on", "B3"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(board.readWire(5, 3000), QByteArray("T0920"));
        r = ctl({"status"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith("connection: connected\nport: Comm1\nloads: 0x2009\nB0 on\n"),
                 r.out.constData());
        QVERIFY(r.out.contains("\nD5 on\n") && r.out.contains("\nD6 off\n"));
        r = ctl({"send", "AT\\x2a\\r"});
        QCOMPARE(r.status, 0);
        QCOMPARE(board.readWire(4, 3000), QByteArray("AT*\r"));
        r = ctl({"pulse", "D7", "100"});
        QCOMPARE(r.status, 0);
        QCOMPARE(board.readWire(10, 3000), QByteArray("T09A0T0920"));
        // A pulse cut short by Ctrl+C still switches its load off.
        QProcess pulse;
        pulse.start(Ctl, {"pulse", "B1", "20000"});
        QCOMPARE(board.readWire(5, 3000), QByteArray("T0B20"));
        QVERIFY(::kill(pid_t(pulse.processId()), SIGINT) == 0);
        QCOMPARE(board.readWire(5, 3000), QByteArray("T0920"));
        QVERIFY(pulse.state() == QProcess::NotRunning || pulse.waitForFinished(3000));
        QCOMPARE(pulse.exitCode(), 128 + SIGINT);
        QCOMPARE(pulse.readAllStandardError(),
                 QByteArray("quindrel-ctl: pulse cut short; B1 is off\n"));
        r = ctl({"all-off"});
        QCOMPARE(r.status, 0);
        QCOMPARE(board.readWire(5, 3000), QByteArray("T0000"));
        wrong = console.wrongIndicators({});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        r = ctl({"disconnect"});
        QCOMPARE(r.status, 0);
        QCOMPARE(board.readWire(5, 3000), QByteArray("T0000"));
        r = ctl({"disconnect"});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QByteArray("quindrel-ctl: The selected port is already closed\n"));
        r = ctl({"send", "AT\\r"});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QByteArray("quindrel-ctl: You have to open a Connection!\n"));
        QCOMPARE(ctl({"on", "B8"}).status, 2);
        QCOMPARE(ctl({"set", "0x10000"}).status, 2);
        QCOMPARE(ctl({"send", "bad\\q"}).status, 2);
        QCOMPARE(ctl({"fly"}).status, 2);

        QVERIFY(waitForOutput(monitor, signalsSeen, "ConnectionChanged (false,)"));
        QVERIFY2(signalsSeen.contains("org.quindrel.Console1.ConnectionChanged (true,)"),
                 signalsSeen.constData());
        QVERIFY2(signalsSeen.contains("org.quindrel.Console1.LoadsChanged (uint16 32,)"),
                 signalsSeen.constData());
        QVERIFY2(signalsSeen.contains("org.quindrel.Console1.LoadsChanged (uint16 8193,)"),
                 signalsSeen.constData());
        // Bytes 0 to 9 never reach the log, nor the signal.
        QVERIFY2(signalsSeen.contains("Console1.Received ([byte 0x6f, 0x6b, 0x0d, 0x0a],)"),
                 signalsSeen.constData());

        // The operator closes; the client then finds nobody.
        console.keys(QStringLiteral("alt+f e"));
        QVERIFY(console.waitForExit());
        r = ctl({"status"});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.err, QByteArray("quindrel-ctl: no console is running\n"));
        QCOMPARE(saidBy(console.errors()), QList<QByteArray>());
        monitor.kill();
        monitor.waitForFinished(1000);
        // The watcher printed what came and ended with the console.
        QVERIFY(waitForOutput(watch, watched, "console ended\n"));
        QVERIFY(watch.state() == QProcess::NotRunning || watch.waitForFinished(3000));
        QCOMPARE(watch.exitCode(), 0);
        for (const char* line :
             {"connection connected\n", "loads 0x0020 B5\n", "loads 0x2001 B0 D5\n",
              "received ok\\x0D\\x0A\n", "loads 0x0000\n", "connection disconnected\n"})
            QVERIFY2(watched.contains(line), watched.constData());

        // The session log, line by line.
        QFile logFile(logPath);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = logFile.readAll().split('\n');
        const QRegularExpression stamp(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d $"));
        QList<QByteArray> events;
        for (const QByteArray& line : lines) {
            if (line.isEmpty()) continue;
            QVERIFY2(stamp.match(QString::fromLatin1(line.left(30))).hasMatch(), line.constData());
            events.append(line.mid(30));
        }
        QCOMPARE(lines.last(), QByteArray());
        const QList<QByteArray> expected = {
            "start",
            "connect Comm1 9600,N,8,1",
            "sent T0000",
            "sent T2000",
            "sent T0120",
            "received ok\\x01\\x0D\\x0A",
            "sent T0920",
            "command AT*\\x0D",
            "sent T09A0",
            "sent T0920",
            "sent T0B20",
            "sent T0920",
            "sent T0000",
            "sent T0000",
            "disconnect Comm1",
            "end",
        };
        QCOMPARE(events, expected);
    }

    // A second console finds the name taken and says so once; a write
    // failure of the session log is said once and the console goes on.
    void secondConsoleAndAFailingLog() {
        SessionBus bus;
        QVERIFY2(bus.isRunning(), "dbus-daemon did not start");
        QTemporaryDir first, second;
        RunningConsole one(*m_x, first.path());
        one.keepErrors();
        QVERIFY(one.start());
        RunningConsole two(*m_x, second.path(), {"--log", "/dev/full"});
        two.keepErrors();
        QVERIFY(two.start());
        QDeadlineTimer deadline(5000);
        while (!two.errors().contains("session log") && !deadline.hasExpired()) QTest::qWait(50);
        const QList<QByteArray> said = saidBy(two.errors());
        QVERIFY2(said.size() == 2, two.errors().constData());
        QVERIFY2(said.contains("quindrel: another console holds org.quindrel.Console on the "
                               "session bus; this one runs without scripting"),
                 two.errors().constData());
        QVERIFY2(said.contains("quindrel: session log /dev/full: No space left on device; lines "
                               "are being lost"),
                 two.errors().constData());
        // Still answering, still scripted through the first; the second,
        // shown on top of it, keeps its own panel.
        QCOMPARE(ctl({"set", "1"}).status, 0);
        QVERIFY(ctl({"status"}).out.contains("loads: 0x0001\n"));
        QVERIFY(two.wrongIndicators({}).isEmpty());
        two.terminate();
        QVERIFY(two.waitForExit());
        QCOMPARE(saidBy(two.errors()).size(), 2);
        QCOMPARE(saidBy(one.errors()), QList<QByteArray>());
    }

    // Without a session bus the console runs as ever, and says nothing.
    void noBusIsNoMatter() {
        QTemporaryDir work;
        RunningConsole console(*m_x, work.path());
        console.unsetEnv(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        console.setEnv(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
        console.keepErrors();
        QVERIFY(console.start());
        console.keys(QStringLiteral("alt+f e"));
        QVERIFY(console.waitForExit());
        QCOMPARE(console.exitCode(), 0);
        QCOMPARE(saidBy(console.errors()), QList<QByteArray>());
        QCOMPARE(ctl({"status"}).status, 3);
    }
};

QTEST_GUILESS_MAIN(ScriptingTest)
#include "tst_scripting.moc"
