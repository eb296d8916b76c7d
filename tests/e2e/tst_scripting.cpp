// The running console driven from outside: D-Bus clients that nobody here
// wrote (gdbus, busctl, dbus-send) and quindrel-ctl on a private session
// bus, the start-up options, and the session log, all on the real binary.
#include "core/escapes.h"
#include "desktop.h"
#include "serial/portpath.h"
#include "support/files.h"
#include "support/foreignlock.h"
#include "support/ptyboard.h"
#include "support/runtoend.h"
#include "support/sessionlogevents.h"
#include "support/settingsfixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

using quindrel::e2e::BaudField;
using quindrel::e2e::consoleLines;
using quindrel::e2e::PortField;
using quindrel::e2e::RunningConsole;
using quindrel::e2e::SessionBus;
using quindrel::e2e::StatusBox;
using quindrel::e2e::tab;
using quindrel::e2e::XServer;
using quindrel::test::ForeignLock;
using quindrel::test::loggedEvents;
using quindrel::test::loggedEventsIn;
using quindrel::test::Patience;
using quindrel::test::PtyBoard;
using quindrel::test::Ran;
using quindrel::test::runToEnd;
using quindrel::test::settingsFixture;
using quindrel::test::writeBytes;

namespace {

const QString Quindrel = QStringLiteral(QUINDREL_BINARY);
const QString Ctl = QStringLiteral(QUINDREL_CTL);

Ran gdbusCall(const QString& method, const QStringList& args = {}) {
    return runToEnd(
        QStringLiteral("gdbus"),
        QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                    QStringLiteral("org.quindrel.Console"), QStringLiteral("--object-path"),
                    QStringLiteral("/Console"), QStringLiteral("--method"),
                    QStringLiteral("org.quindrel.Console1.") + method} +
            args);
}

Ran busctl(const QStringList& args) {
    return runToEnd(QStringLiteral("busctl"), QStringList{QStringLiteral("--user")} + args);
}

Ran ctl(const QStringList& args) { return runToEnd(Ctl, args); }

// Waits until a process has printed `text` on its standard output.
bool waitForOutput(QProcess& p, QByteArray& seen, const QByteArray& text, int ms = Patience) {
    QDeadlineTimer deadline(ms);
    while (!seen.contains(text) && !deadline.hasExpired()) {
        p.waitForReadyRead(50);
        seen += p.readAllStandardOutput();
    }
    if (!seen.contains(text))
        qWarning("%s did not print \"%s\" within %d ms; it printed: %s", qPrintable(p.program()),
                 text.constData(), ms, seen.constData());
    return seen.contains(text);
}

QByteArray lineSettings() { return settingsFixture(1, {"9600", "N", "8", "1"}, 1); }

QByteArray busProperty(const char* name) {
    return busctl({"get-property", "org.quindrel.Console", "/Console", "org.quindrel.Console1",
                   QLatin1String(name)})
        .out;
}

// The usual round: the console on a session bus of the test's own, with a
// pty board as Comm1 at 9600,N,8,1, a session log and its standard error
// kept.
struct Scripted {
    explicit Scripted(const XServer& x, const QStringList& args = {})
        : console(x, work.path(), QStringList{QStringLiteral("--log"), logPath()} + args) {
        console.keepErrors();
    }
    [[nodiscard]] bool start() {
        return bus.isRunning() &&
               writeBytes(work.filePath(QStringLiteral("Setting.ini")), lineSettings()) &&
               console.start();
    }
    // Connected through quindrel-ctl, the first frame read off the wire.
    [[nodiscard]] bool connect() {
        return ctl({"connect"}).status == 0 && board.readWire(5) == "T0000";
    }
    [[nodiscard]] QString logPath() const { return work.filePath(QStringLiteral("session.log")); }

    SessionBus bus;
    PtyBoard board;
    QTemporaryDir work;
    RunningConsole console;
};

class Flood;

// A console on the test's bus with its receive log kept small, so that the
// bus is what holds memory, a board that reads what it is sent, and a
// watcher reading; once started, the board floods the line.
struct Flooded {
    explicit Flooded(const XServer& x) : rig(x, {QStringLiteral("--log-limit"), "1"}) {}
    [[nodiscard]] bool start();
    [[nodiscard]] qint64 console() const { return rig.console.pid(); }
    [[nodiscard]] qint64 bus() const { return rig.bus.pid(); }

    Scripted rig;
    QProcess watch;
    QByteArray watched;
    std::unique_ptr<Flood> flood;
};

// A line field edited on the Setting page, as the operator types it: the
// first keystroke closes the port, without a frame.
bool editField(const RunningConsole& console, QPoint field, const QString& text) {
    console.click(tab(2));
    console.click(field);
    return console.keys(QStringLiteral("ctrl+a BackSpace")) && console.type(text);
}

// What the board reads until its wire ends with `tail`, or the deadline.
QByteArray readUntil(PtyBoard& board, const QByteArray& tail) {
    QByteArray wire;
    QDeadlineTimer deadline(Patience);
    while (!wire.endsWith(tail) && !deadline.hasExpired()) wire += board.readWire(0, 50);
    return wire;
}

// The board's side of a call to the console on the test's own connection.
QDBusMessage consoleCall(const char* interface, const char* method,
                         const QVariantList& arguments = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.quindrel.Console"), QStringLiteral("/Console"),
        QLatin1String(interface), QLatin1String(method));
    m.setArguments(arguments);
    return m;
}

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

// Resident memory of a process in MiB, from the system's own count.
qint64 residentMiB(qint64 pid) {
    const QByteArray status = quindrel::test::readBytes(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf("VmRSS:");
    if (at < 0) return -1;
    return status.mid(at + 6, status.indexOf('\n', at) - at - 6)
               .trimmed()
               .split(' ')
               .value(0)
               .toLongLong() /
           1024;
}

// The board talking as fast as the pty takes it, numbered lines, on a
// thread of its own, until stopped; the highest memory seen of the
// processes watched meanwhile.
class Flood {
public:
    explicit Flood(PtyBoard& board)
        : m_thread([this, &board] {
              qint64 line = 0;
              QByteArray chunk;
              while (!m_stop) {
                  chunk.clear();
                  for (int n = 0; n < 1000; ++n)
                      chunk += QByteArray::number(line++).rightJustified(98, '.') + "\r\n";
                  if (board.sendFromThread(chunk)) m_sent += chunk.size();
              }
          }) {}
    ~Flood() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // Waits until `bytes` more have gone, noting the peak of each process.
    [[nodiscard]] bool send(qint64 bytes, const QList<qint64>& pids) {
        const qint64 until = m_sent + bytes;
        // A pty moves some 100 MB/s; a busy machine may give it far less.
        QDeadlineTimer deadline(300000);
        while (m_sent < until && !deadline.hasExpired()) {
            for (const qint64 pid : pids) m_peak[pid] = std::max(m_peak[pid], residentMiB(pid));
            QTest::qWait(100);
        }
        return m_sent >= until;
    }
    [[nodiscard]] qint64 peakMiB(qint64 pid) const { return m_peak.value(pid); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
    QHash<qint64, qint64> m_peak;
    std::thread m_thread;
};

bool Flooded::start() {
    if (!rig.start() || !rig.connect()) return false;
    rig.board.startReader(0);
    watch.start(Ctl, {"watch"});
    if (!waitForOutput(watch, watched, "watching; Ctrl+C ends\n")) return false;
    flood = std::make_unique<Flood>(rig.board);
    return true;
}

// A watcher's standard output and error read to its end.
struct Watched {
    QByteArray out, err;
};
[[nodiscard]] Watched readToEnd(QProcess& watch) {
    Watched got;
    QDeadlineTimer deadline(Patience * 3);
    while (watch.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        watch.waitForReadyRead(50);
        got.out += watch.readAllStandardOutput();
    }
    got.out += watch.readAllStandardOutput();
    got.err = watch.readAllStandardError();
    return got;
}

}  // namespace

class ScriptingTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<XServer> m_x;

    // The box an Exit shows when a board may still have loads on, closed
    // as the operator closes it; false when it never came.
    [[nodiscard]] bool dismissLoadsWarning() const {
        const QString box = m_x->findWindow(QStringLiteral("Loads may still be on"));
        if (box.isEmpty() || !m_x->focus(box)) return false;
        m_x->keys(QStringLiteral("Return"));
        return m_x->waitForNoWindow(QStringLiteral("Loads may still be on"));
    }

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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const Ran r = runToEnd(Quindrel, {"--log", path}, Patience, env);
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
        QCOMPARE(board.readWire(5), QByteArray("T0000"));

        r = busctl({"call", "org.quindrel.Console", "/Console", "org.quindrel.Console1", "SetLoad",
                    "ub", "5", "true"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(board.readWire(5), QByteArray("T2000"));
        QString wrong = console.wrongIndicators({5});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        r = runToEnd(QStringLiteral("dbus-send"),
                     {"--session", "--print-reply", "--dest=org.quindrel.Console", "/Console",
                      "org.quindrel.Console1.SetLoads", "uint16:8193"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(board.readWire(5), QByteArray("T0120"));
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
        // What introspection shows: the interface and the standard ones, once
        // each, and every property announces its changes.
        r = busctl({"introspect", "org.quindrel.Console", "/Console"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(exported(r.out), (QStringList{
                                      "org.freedesktop.DBus.Introspectable interface - -",
                                      "org.freedesktop.DBus.Peer interface - -",
                                      "org.freedesktop.DBus.Properties interface - -",
                                      "org.quindrel.Console1 interface - -",
                                      ".Connect method - -",
                                      ".Disconnect method - -",
                                      ".Pulse method uu -",
                                      ".SendBytes method ay -",
                                      ".SendCommand method s -",
                                      ".SetLoad method ub -",
                                      ".SetLoads method q -",
                                      ".TurnOffAll method - -",
                                      ".WatchReceived method - -",
                                      ".Connected property b emits-change",
                                      ".Device property s emits-change",
                                      ".Interlocks property a(qu) const",
                                      ".Loads property q emits-change",
                                      ".Port property s emits-change",
                                      ".ConnectionChanged signal b -",
                                      ".LoadsChanged signal q -",
                                      ".Received signal ay -",
                                      ".WatchDropped signal - -",
                                  }));

        // Refused calls: an error for the caller, nothing on the wire, no box.
        r = gdbusCall(QStringLiteral("Connect"));
        QVERIFY(r.status != 0);
        QVERIFY2(r.err.contains("org.quindrel.Console1.Error.AlreadyOpen"), r.err.constData());
        QVERIFY2(r.err.contains("The selected port is already open"), r.err.constData());
        r = gdbusCall(QStringLiteral("SetLoad"), {"16", "true"});
        QVERIFY2(r.err.contains("org.freedesktop.DBus.Error.InvalidArgs"), r.err.constData());
        QCOMPARE(board.readWire(0, 200), QByteArray());
        QVERIFY(m_x->noWindowFor(QStringLiteral("Problemi"), 300));

        // The board answers; the signal carries what the log shows, to the
        // watcher alone.
        QVERIFY(board.send(QByteArray("ok\x01\r\n", 5)));
        QVERIFY(waitForOutput(watch, watched, "received ok\\x0D\\x0A\n"));

        // The command-line client on the same console.
        r = ctl({"on", "B3"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(board.readWire(5), QByteArray("T0920"));
        r = ctl({"status"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith("connection: connected\nport: Comm1\ndevice: " +
                                  board.slavePath().toLocal8Bit() + "\nloads: 0x2009\nB0 on\n"),
                 r.out.constData());
        QVERIFY(r.out.contains("\nD5 on\n") && r.out.contains("\nD6 off\n"));
        r = ctl({"send", "AT\\x2a\\r"});
        QCOMPARE(r.status, 0);
        QCOMPARE(board.readWire(4), QByteArray("AT*\r"));
        r = ctl({"send", "ab\\x00cd\\0\\xFF"});
        QCOMPARE(r.status, 0);
        QCOMPARE(board.readWire(7), QByteArray("ab\0cd\0\xFF", 7));
        r = ctl({"pulse", "D7", "100"});
        QCOMPARE(r.status, 0);
        QCOMPARE(board.readWire(10), QByteArray("T09A0T0920"));
        // A pulse cut short by Ctrl+C still switches its load off.
        QProcess pulse;
        pulse.start(Ctl, {"pulse", "B1", "20000"});
        QCOMPARE(board.readWire(5), QByteArray("T0B20"));
        QVERIFY(::kill(pid_t(pulse.processId()), SIGINT) == 0);
        QCOMPARE(board.readWire(5), QByteArray("T0920"));
        QVERIFY(pulse.state() == QProcess::NotRunning || pulse.waitForFinished(Patience));
        QCOMPARE(pulse.exitCode(), 128 + SIGINT);
        QCOMPARE(pulse.readAllStandardError(),
                 QByteArray("quindrel-ctl: pulse cut short; B1 is off\n"));
        r = ctl({"all-off"});
        QCOMPARE(r.status, 0);
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        wrong = console.wrongIndicators({});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        r = ctl({"disconnect"});
        QCOMPARE(r.status, 0);
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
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
        // Received goes to the client that asked alone.
        QVERIFY2(!signalsSeen.contains("Console1.Received"), signalsSeen.constData());

        // The operator closes; the client then finds nobody.
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        r = ctl({"status"});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.err, QByteArray("quindrel-ctl: no console is running\n"));
        QCOMPARE(consoleLines(console.errors()), QList<QByteArray>());
        monitor.kill();
        monitor.waitForFinished(1000);
        // The watcher printed what came and ended with the console.
        QVERIFY(waitForOutput(watch, watched, "console ended\n"));
        QVERIFY(watch.state() == QProcess::NotRunning || watch.waitForFinished(Patience));
        QCOMPARE(watch.exitCode(), 0);
        for (const char* line :
             {"connection connected\n", "loads 0x0020 B5\n", "loads 0x2001 B0 D5\n",
              "received ok\\x0D\\x0A\n", "loads 0x0000\n", "connection disconnected\n"})
            QVERIFY2(watched.contains(line), watched.constData());

        // The session log, line by line.
        const QByteArray logged = quindrel::test::readBytes(logPath);
        QVERIFY2(logged.endsWith('\n'), logged.constData());
        const QList<QByteArray> expected = {
            "start",
            "connect Comm1 9600,N,8,1",
            "sent T0000",
            "sent T2000",
            "sent T0120",
            "received ok\\x01\\x0D\\x0A",
            "sent T0920",
            "command AT*\\x0D",
            "command ab\\x00cd\\x00\\xFF",
            "sent T09A0",
            "sent T0920",
            "sent T0B20",
            "sent T0920",
            "sent T0000",
            "sent T0000",
            "disconnect Comm1",
            "end",
        };
        QCOMPARE(loggedEvents(logged), expected);
    }

    // A second console finds the well-known name taken and says once how
    // scripts reach it; a write failure of the session log is said once and
    // the console goes on.
    void secondConsoleAndAFailingLog() {
        SessionBus bus;
        QVERIFY2(bus.isRunning(), "dbus-daemon did not start");
        PtyBoard board;
        QTemporaryDir first, second;
        QVERIFY(writeBytes(first.filePath(QStringLiteral("Setting.ini")), lineSettings()));
        RunningConsole one(*m_x, first.path());
        one.keepErrors();
        QVERIFY(one.start());
        RunningConsole two(*m_x, second.path(), {"--log", "/dev/full"});
        two.keepErrors();
        QVERIFY(two.start());
        // The second console's lines come as it starts and as the log first fails.
        QTRY_VERIFY_WITH_TIMEOUT(consoleLines(two.errors()).size() >= 2, Patience);
        const QList<QByteArray> said = consoleLines(two.errors());
        QVERIFY2(said.size() == 2, two.errors().constData());
        const QByteArray own = "i" + QByteArray::number(two.pid());
        QVERIFY2(said.contains("quindrel: another console holds org.quindrel.Console on the "
                               "session bus; this one is org.quindrel.Console." +
                               own + " (quindrel-ctl --console " + own +
                               ") and takes the name over when that one ends"),
                 two.errors().constData());
        QVERIFY2(said.contains("quindrel: session log /dev/full: No space left on device; lines "
                               "are being lost"),
                 two.errors().constData());
        // Still answering, the first by the well-known name; the second,
        // shown on top of it, keeps its own panel, and answers by its own.
        QCOMPARE(ctl({"connect"}).status, 0);
        QCOMPARE(ctl({"set", "1"}).status, 0);
        QCOMPARE(board.readWire(10), QByteArray("T0000T0100"));
        QVERIFY(ctl({"status"}).out.contains("loads: 0x0001\n"));
        QVERIFY(two.wrongIndicators({}).isEmpty());
        const Ran r = ctl({"--console", QString::fromLatin1(own), "status"});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith("connection: disconnected\n"), r.out.constData());
        QVERIFY(r.out.contains("loads: 0x0000\n"));
        two.terminate();
        QVERIFY(two.waitForExit());
        QCOMPARE(consoleLines(two.errors()).size(), 2);
        QCOMPARE(consoleLines(one.errors()), QList<QByteArray>());
    }

    // Two boards, a console for each on one desktop and one session bus:
    // list shows both, --port picks each one's board alone, the names file
    // names loads for quindrel-ctl as for the consoles, and when the first
    // console ends the second takes the well-known name over.
    void twoConsolesTwoBoards() {
        SessionBus bus;
        QVERIFY2(bus.isRunning(), "dbus-daemon did not start");
        PtyBoard first(1);
        // The second board's config home is everyone's from here on: both
        // links, the names file, for the consoles and quindrel-ctl alike.
        PtyBoard second(2);
        second.link(1, first.slavePath());
        const QString names = second.configHome() + QStringLiteral("/quindrel/names");
        QVERIFY(writeBytes(names, "B0 = Pump\nD3 = Lamp\nD2 = 7\n"));
        const QByteArray namesSaid =
            QFile::encodeName(names) +
            ":3: \"7\" is a load's label or number, not a name; line skipped";
        QTemporaryDir oneDir, twoDir;
        QVERIFY(writeBytes(oneDir.filePath(QStringLiteral("Setting.ini")), lineSettings()));
        QVERIFY(writeBytes(twoDir.filePath(QStringLiteral("Setting.ini")),
                           settingsFixture(2, {"9600", "N", "8", "1"}, 1)));
        RunningConsole one(*m_x, oneDir.path());
        one.keepErrors();
        QVERIFY(one.start());
        RunningConsole two(*m_x, twoDir.path());
        two.keepErrors();
        QVERIFY(two.start());
        const QByteArray oneName = "org.quindrel.Console.i" + QByteArray::number(one.pid());
        const QByteArray twoName = "org.quindrel.Console.i" + QByteArray::number(two.pid());
        QTRY_VERIFY_WITH_TIMEOUT(consoleLines(two.errors()).size() >= 2, Patience);
        QCOMPARE(consoleLines(one.errors()), QList<QByteArray>{"quindrel: " + namesSaid});

        Ran r = ctl({"list"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, oneName + " Comm1 disconnected org.quindrel.Console\n" + twoName +
                            " Comm2 disconnected\n");
        QCOMPARE(ctl({"--port", "1", "connect"}).status, 0);
        QCOMPARE(first.readWire(5), QByteArray("T0000"));
        QCOMPARE(ctl({"--port=2", "connect"}).status, 0);
        QCOMPARE(second.readWire(5), QByteArray("T0000"));
        QCOMPARE(first.readWire(0, 200), QByteArray());

        // Each board by its port, and by a name, in any case.
        r = ctl({"--port", "2", "on", "B0"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(second.readWire(5), QByteArray("T0100"));
        QCOMPARE(first.readWire(0, 300), QByteArray());
        // The file's lines that were not taken are the console's to say, at
        // its start; quindrel-ctl says them only for a name it cannot find.
        r = ctl({"--port", "2", "on", "lamp"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(second.readWire(5), QByteArray("T0108"));
        r = ctl({"--console", QString::fromLatin1(oneName), "pulse", "pump", "100"});
        QVERIFY2(r.status == 0, r.err.constData());
        QCOMPARE(first.readWire(10), QByteArray("T0100T0000"));
        QCOMPARE(ctl({"on", "PUMP"}).status, 0);
        QCOMPARE(first.readWire(5), QByteArray("T0100"));
        QCOMPARE(second.readWire(0, 200), QByteArray());
        QVERIFY(ctl({"--port", "1", "status"}).out.contains("\nport: Comm1\n"));
        QVERIFY(ctl({"--port", "2", "status"}).out.contains("\nloads: 0x0801\n"));
        r = ctl({"list"});
        QCOMPARE(r.out, oneName + " Comm1 connected org.quindrel.Console\n" + twoName +
                            " Comm2 connected\n");

        // What reaches nobody: a name that is not there, a port nobody has,
        // a console that is not running.
        r = ctl({"--port", "2", "on", "Heater"});
        QCOMPARE(r.status, 2);
        QCOMPARE(r.err, "quindrel-ctl: " + namesSaid +
                            "\nquindrel-ctl: no load 'Heater': a load is B0-B7, D0-D7, 0-15 "
                            "or a name in " +
                            QFile::encodeName(names) +
                            "\nTry 'quindrel-ctl --help' for more information.\n");
        r = ctl({"--port", "3", "on", "B0"});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.err, QByteArray("quindrel-ctl: no console has port Comm3\n"));
        r = ctl({"--console", "i999999999", "status"});
        QCOMPARE(r.status, 3);
        QCOMPARE(
            r.err,
            QByteArray("quindrel-ctl: no console org.quindrel.Console.i999999999 is running\n"));
        QCOMPARE(first.readWire(0, 200) + second.readWire(0, 200), QByteArray());

        // The first ends: a watch on the well-known name ends with it, the
        // name passes to the second console, and a pulse on the first cut
        // short afterwards reaches neither, and says so.
        QProcess watch;
        watch.start(Ctl, {"watch"});
        QByteArray watched;
        QVERIFY(waitForOutput(watch, watched, "watching; Ctrl+C ends\n"));
        QProcess pulse;
        pulse.start(Ctl, {"pulse", "B2", "20000"});
        QCOMPARE(first.readWire(5), QByteArray("T0500"));
        QVERIFY(one.keys(QStringLiteral("alt+f e")));
        QVERIFY(one.waitForExit());
        QCOMPARE(first.readWire(5), QByteArray("T0000"));
        QVERIFY(waitForOutput(watch, watched, "console ended\n"));
        QVERIFY(watch.state() == QProcess::NotRunning || watch.waitForFinished(Patience));
        QTRY_VERIFY_WITH_TIMEOUT(ctl({"list"}).out.contains("org.quindrel.Console\n"), Patience);
        QVERIFY(::kill(pid_t(pulse.processId()), SIGINT) == 0);
        QVERIFY(pulse.waitForFinished(Patience));
        QCOMPARE(pulse.exitCode(), 3);
        QCOMPARE(pulse.readAllStandardError(),
                 QByteArray("quindrel-ctl: the console that had org.quindrel.Console has ended, "
                            "and another console has it now; nothing was sent to that one\n"));
        QCOMPARE(second.readWire(0, 300), QByteArray());
        r = ctl({"list"});
        QCOMPARE(r.out, twoName + " Comm2 connected org.quindrel.Console\n");
        r = ctl({"status"});
        QVERIFY2(r.out.startsWith("connection: connected\nport: Comm2\n"), r.out.constData());
        QCOMPARE(ctl({"off", "lamp"}).status, 0);
        QCOMPARE(second.readWire(5), QByteArray("T0100"));
        QCOMPARE(ctl({"--port", "1", "status"}).status, 3);

        two.terminate();
        QVERIFY(two.waitForExit());
        QCOMPARE(second.readWire(5), QByteArray("T0000"));
        QCOMPARE(consoleLines(one.errors()), QList<QByteArray>{"quindrel: " + namesSaid});
        QCOMPARE(consoleLines(two.errors()),
                 (QList<QByteArray>{"quindrel: " + namesSaid,
                                    "quindrel: another console holds org.quindrel.Console on the "
                                    "session bus; this one is " +
                                        twoName + " (quindrel-ctl --console " + twoName.mid(21) +
                                        ") and takes the name over when that one ends"}));
        QCOMPARE(ctl({"list"}).status, 3);
    }

    // Exit with the About dialog open: the program lives on until the dialog
    // closes, but from the main window's close on no script reaches it, and
    // the board's last frame is the all-off one.
    void exitWithAboutOpenEndsScripting() {
        Scripted rig(*m_x);
        QVERIFY(rig.start() && rig.connect());
        RunningConsole& console = rig.console;
        PtyBoard& board = rig.board;
        QCOMPARE(ctl({"on", "B2"}).status, 0);
        QCOMPARE(board.readWire(5), QByteArray("T0400"));

        QVERIFY(console.keys(QStringLiteral("alt+h a")));
        const QString about = m_x->findWindow(QStringLiteral("About"));
        QVERIFY(!about.isEmpty());
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        QVERIFY(m_x->waitForNoWindow(QStringLiteral("Quindrel 1.0")));
        QVERIFY(console.isRunning());

        // Nobody answers any more, whichever client asks.
        Ran r = gdbusCall(QStringLiteral("Connect"));
        QVERIFY(r.status != 0);
        QVERIFY2(r.err.contains("org.freedesktop.DBus.Error.ServiceUnknown"), r.err.constData());
        r = gdbusCall(QStringLiteral("SetLoad"), {"3", "true"});
        QVERIFY2(r.err.contains("org.freedesktop.DBus.Error.ServiceUnknown"), r.err.constData());
        for (const QStringList& args :
             {QStringList{"connect"}, QStringList{"on", "B3"}, QStringList{"set", "0xFFFF"}}) {
            r = ctl(args);
            QCOMPARE(r.status, 3);
            QCOMPARE(r.err, QByteArray("quindrel-ctl: no console is running\n"));
        }
        QVERIFY(console.isRunning());
        QCOMPARE(board.readWire(0, 500), QByteArray());

        QVERIFY(m_x->focus(about));
        m_x->keys(QStringLiteral("Return"));
        QVERIFY(console.waitForExit());
        QCOMPARE(console.exitCode(), 0);
        QCOMPARE(board.readWire(0, 500), QByteArray());
        QCOMPARE(consoleLines(console.errors()), QList<QByteArray>());
    }

    // A pulse ends with its load off whatever becomes of the client: killed
    // outright, cut short by any stop signal, or given up on a console that
    // stalled and later carries the call out.
    void pulseOutlivesItsClient() {
        Scripted rig(*m_x);
        QVERIFY(rig.start() && rig.connect());
        RunningConsole& console = rig.console;
        PtyBoard& board = rig.board;

        QProcess killed;
        killed.start(Ctl, {"pulse", "B1", "1500"});
        QCOMPARE(board.readWire(5), QByteArray("T0200"));
        killed.kill();
        QVERIFY(killed.waitForFinished(Patience));
        QCOMPARE(board.readWire(5, 6000), QByteArray("T0000"));

        for (const int stop : {SIGQUIT, SIGUSR1, SIGALRM}) {
            QProcess cut;
            cut.start(Ctl, {"pulse", "B2", "20000"});
            QCOMPARE(board.readWire(5), QByteArray("T0400"));
            QVERIFY(::kill(pid_t(cut.processId()), stop) == 0);
            QCOMPARE(board.readWire(5), QByteArray("T0000"));
            QVERIFY(cut.waitForFinished(Patience));
            QCOMPARE(cut.exitStatus(), QProcess::NormalExit);
            QCOMPARE(cut.exitCode(), 128 + stop);
            QCOMPARE(cut.readAllStandardError(),
                     QByteArray("quindrel-ctl: pulse cut short; B2 is off\n"));
        }

        // The console stalls; the client's call waits on the bus and the
        // client dies. The console carries the call out when it goes on,
        // and its own timer switches the load off.
        QProcess calls;
        calls.setProcessChannelMode(QProcess::MergedChannels);
        calls.start(QStringLiteral("busctl"), {"--user", "monitor", "org.quindrel.Console"});
        QByteArray seen;
        QVERIFY(waitForOutput(calls, seen, "Monitoring bus message stream."));
        QVERIFY(::kill(pid_t(console.pid()), SIGSTOP) == 0);
        QProcess gaveUp;
        gaveUp.start(Ctl, {"pulse", "D0", "300"});
        QVERIFY(waitForOutput(calls, seen, "Member=Pulse"));
        gaveUp.kill();
        QVERIFY(gaveUp.waitForFinished(Patience));
        QVERIFY(::kill(pid_t(console.pid()), SIGCONT) == 0);
        QCOMPARE(board.readWire(10, 6000), QByteArray("T0001T0000"));
        calls.kill();
        calls.waitForFinished(1000);
        QCOMPARE(consoleLines(console.errors()), QList<QByteArray>());
    }

    // quindrel-ctl says in its own words what became of a call: a console
    // that did not answer in time (and carries the call out later), and a
    // session bus that refuses the user (another user's).
    void ctlSaysWhatHappened() {
        Scripted rig(*m_x);
        QVERIFY(rig.start() && rig.connect());
        QVERIFY(::kill(pid_t(rig.console.pid()), SIGSTOP) == 0);
        Ran r = ctl({"on", "B0"});
        QVERIFY(::kill(pid_t(rig.console.pid()), SIGCONT) == 0);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QByteArray("quindrel-ctl: the console did not answer within 10 s; it may "
                                   "still be doing it\n"));
        QCOMPARE(rig.board.readWire(5), QByteArray("T0100"));

        if (::geteuid() != 0) QSKIP("another user's view needs root, to become that user");
        r = runToEnd(QStringLiteral("setpriv"),
                     {"--reuid=65534", "--regid=65534", "--clear-groups", Ctl, "status"});
        QCOMPARE(r.status, 3);
        QVERIFY2(
            r.err.endsWith("quindrel-ctl: the session bus " + qgetenv("DBUS_SESSION_BUS_ADDRESS") +
                           " refused this user (is it another user's bus?)\n"),
            r.err.constData());
    }

    // A command above the bound is refused, however large: one the size
    // of what libdbus holds back for (63 MiB) leaves the console's bus
    // connection answering.
    void oversizedCommandsAreRefused() {
        Scripted rig(*m_x);
        QVERIFY(rig.start() && rig.connect());
        PtyBoard& board = rig.board;

        QDBusConnection client =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("huge"));
        const auto call = [&](const char* method, const QVariant& argument) {
            QDBusMessage m = QDBusMessage::createMethodCall(
                QStringLiteral("org.quindrel.Console"), QStringLiteral("/Console"),
                QStringLiteral("org.quindrel.Console1"), QLatin1String(method));
            m << argument;
            return client.call(m, QDBus::Block, 60000);
        };
        constexpr int Huge = 64 * 1024 * 1024;
        QDBusMessage reply = call("SendCommand", QString(Huge, QLatin1Char('a')));
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        QCOMPARE(reply.errorMessage(),
                 QStringLiteral("A command is at most 65536 bytes; this one has 67108864"));
        reply = call("SendBytes", QByteArray(Huge, 'b'));
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        reply = call("SendBytes", QByteArray(65537, 'c'));
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        QCOMPARE(board.readWire(0, 300), QByteArray());

        // Still listening, to this client and to others; what the line takes
        // within its bound (two seconds: 1920 bytes at 9600 baud) goes out whole.
        reply = call("SendBytes", QByteArray(1920, 'd'));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(board.readWire(1920), QByteArray(1920, 'd'));
        QCOMPARE(ctl({"send", "ok"}).status, 0);
        QCOMPARE(board.readWire(2), QByteArray("ok"));
        QVERIFY(ctl({"status"}).out.contains("connection: connected\n"));
        QDBusConnection::disconnectFromBus(QStringLiteral("huge"));
        QVERIFY2(!rig.console.errors().contains("QSocketNotifier"),
                 rig.console.errors().constData());
    }

    // Port and Device say what the program uses, not what the port field
    // shows: a text that names no port leaves them as they were.
    void portAndDeviceSpeakForTheProgram() {
        SessionBus bus;
        QVERIFY2(bus.isRunning(), "dbus-daemon did not start");
        PtyBoard board;
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        QVERIFY(writeBytes(file, lineSettings()));
        {
            RunningConsole console(*m_x, work.path());
            QVERIFY(console.start());
            const QByteArray device = "s \"" + board.slavePath().toLocal8Bit() + "\"\n";
            QCOMPARE(busProperty("Port"), QByteArray("s \"Comm1\"\n"));
            QCOMPARE(busProperty("Device"), device);

            console.click(tab(2));
            console.click(PortField);
            QVERIFY(console.keys(QStringLiteral("ctrl+a BackSpace")));
            QVERIFY(console.type(QStringLiteral("Comm9")));
            QCOMPARE(console.copyText(StatusBox, QStringLiteral(" Comm9 : Disconnected"), Patience),
                     QStringLiteral(" Comm9 : Disconnected"));
            QCOMPARE(ctl({"connect"}).status, 0);
            QCOMPARE(board.readWire(5), QByteArray("T0000"));
            QCOMPARE(console.copyText(StatusBox, QStringLiteral(" Comm9 : Connected"), Patience),
                     QStringLiteral(" Comm9 : Connected"));
            QCOMPARE(busProperty("Port"), QByteArray("s \"Comm1\"\n"));
            QCOMPARE(busProperty("Device"), device);
            QVERIFY(ctl({"status"}).out.contains("\nport: Comm1\n"));
        }
        // A stored port above the field's four.
        QVERIFY(writeBytes(file, settingsFixture(7, {"9600", "N", "8", "1"}, 1)));
        RunningConsole console(*m_x, work.path());
        QVERIFY(console.start());
        QCOMPARE(busProperty("Port"), QByteArray("s \"Comm7\"\n"));
        QCOMPARE(busProperty("Device"), QByteArray("s \"/dev/ttyS6\"\n"));
    }

    // With the port closed a load call reaches nothing, so it fails, and
    // changes nothing; a Connect on a console connected is done.
    void closedPortLoadCallsFail() {
        Scripted rig(*m_x);
        QVERIFY(rig.start());
        RunningConsole& console = rig.console;
        PtyBoard& board = rig.board;

        Ran r = gdbusCall(QStringLiteral("SetLoad"), {"1", "true"});
        QVERIFY(r.status != 0);
        QVERIFY2(r.err.contains("org.quindrel.Console1.Error.NotConnected"), r.err.constData());
        QCOMPARE(busProperty("Loads"), QByteArray("q 0\n"));
        for (const QStringList& args :
             {QStringList{"on", "B1"}, QStringList{"set", "0x0101"},
              QStringList{"pulse", "D1", "100"}, QStringList{"all-off"}}) {
            r = ctl(args);
            QCOMPARE(r.status, 1);
            QCOMPARE(r.err, QByteArray("quindrel-ctl: You have to open a Connection!\n"));
        }
        QString wrong = console.wrongIndicators({});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        r = ctl({"connect"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        r = ctl({"connect"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray("already connected\n"));
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(ctl({"on", "B1"}).status, 0);
        QCOMPARE(board.readWire(5), QByteArray("T0200"));
        QVERIFY(m_x->findWindow(QStringLiteral("Problemi"), 300).isEmpty());
        QCOMPARE(consoleLines(console.errors()), QList<QByteArray>());
    }

    // A Connect that fails with no listed message says why on standard
    // error, in the session log and in the bus's error, each attempt once;
    // the window's own in a warning box too, a script's in no box.
    void failedConnectSaysWhy() {
        Scripted rig(*m_x);
        const QString missing = rig.board.configHome() + QStringLiteral("/ttyUSB7");
        rig.board.link(1, missing);
        QVERIFY(rig.start());
        RunningConsole& console = rig.console;
        const QByteArray why = "Comm1 (" + QFile::encodeName(missing) + "): missing";

        QVERIFY(console.keys(QStringLiteral("alt+s c")));
        QDeadlineTimer deadline(Patience);
        while (consoleLines(console.errors()).isEmpty() && !deadline.hasExpired()) QTest::qWait(20);
        QCOMPARE(consoleLines(console.errors()), QList<QByteArray>{"quindrel: " + why});
        QVERIFY(m_x->findWindow(QStringLiteral("Problemi"), 300).isEmpty());
        const QString box = m_x->findWindow(QStringLiteral("Connect failed"));
        QVERIFY(m_x->focus(box));
        m_x->keys(QStringLiteral("Return"));
        QVERIFY(m_x->waitForNoWindow(QStringLiteral("Connect failed")));

        Ran r = ctl({"connect"});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, "quindrel-ctl: " + why + "\n");
        r = gdbusCall(QStringLiteral("Connect"));
        QVERIFY2(r.err.contains("org.quindrel.Console1.Error.NoDevice: " + why), r.err.constData());
        QVERIFY(m_x->noWindowFor(QStringLiteral("Connect failed"), 300));

        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(consoleLines(console.errors()), QList<QByteArray>(3, "quindrel: " + why));
        QCOMPARE(loggedEventsIn(rig.logPath()).count("connect failed " + why), 3);
    }

    // The far end hangs up while connected: the status box, the properties
    // and PropertiesChanged all say so; the loads stay as they were.
    void lostPortIsToldEverywhere() {
        Scripted rig(*m_x);
        QVERIFY(rig.start());
        RunningConsole& console = rig.console;
        PtyBoard& board = rig.board;
        QProcess monitor;
        monitor.start(QStringLiteral("gdbus"),
                      {"monitor", "--session", "--dest", "org.quindrel.Console"});
        QByteArray seen;
        QVERIFY(waitForOutput(monitor, seen, "is owned by"));
        const QByteArray changed =
            "org.freedesktop.DBus.Properties.PropertiesChanged "
            "('org.quindrel.Console1', {";

        QCOMPARE(ctl({"connect"}).status, 0);
        QCOMPARE(ctl({"on", "B4"}).status, 0);
        QCOMPARE(board.readWire(10), QByteArray("T0000T1000"));
        QVERIFY2(waitForOutput(monitor, seen, changed + "'Connected': <true>}, @as [])"),
                 seen.constData());
        QVERIFY2(waitForOutput(monitor, seen, changed + "'Loads': <uint16 16>}, @as [])"),
                 seen.constData());

        board.hangUp();
        QCOMPARE(console.copyText(StatusBox, QStringLiteral(" Comm1 : Disconnected"), Patience),
                 QStringLiteral(" Comm1 : Disconnected"));
        QCOMPARE(busProperty("Connected"), QByteArray("b false\n"));
        QCOMPARE(busProperty("Loads"), QByteArray("q 16\n"));
        // With the Device the dangling link now names, where it changed too.
        QVERIFY2(waitForOutput(monitor, seen, changed + "'Connected': <false>"), seen.constData());
        QVERIFY(seen.contains("org.quindrel.Console1.ConnectionChanged (false,)"));
        const QString wrong = console.wrongIndicators({4});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        // Only the interface's own properties, and none to be written.
        Ran r = busctl({"get-property", "org.quindrel.Console", "/Console", "org.quindrel.Console1",
                        "objectName"});
        QVERIFY(r.status != 0);
        r = runToEnd(QStringLiteral("gdbus"),
                     {"call", "--session", "--dest", "org.quindrel.Console", "--object-path",
                      "/Console", "--method", "org.freedesktop.DBus.Properties.Set",
                      "org.quindrel.Console1", "objectName", "<'x'>"});
        QVERIFY2(r.err.contains("org.freedesktop.DBus.Error.UnknownProperty"), r.err.constData());
        r = runToEnd(QStringLiteral("gdbus"),
                     {"call", "--session", "--dest", "org.quindrel.Console", "--object-path",
                      "/Console", "--method", "org.freedesktop.DBus.Properties.Set",
                      "org.quindrel.Console1", "Port", "<'Comm2'>"});
        QVERIFY2(r.err.contains("org.freedesktop.DBus.Error.PropertyReadOnly"), r.err.constData());
        r = runToEnd(
            QStringLiteral("gdbus"),
            {"call", "--session", "--dest", "org.quindrel.Console", "--object-path", "/Console",
             "--method", "org.freedesktop.DBus.Properties.GetAll", "org.quindrel.Console1"});
        // Closed, Device is what Connect would open: where the link now leads.
        QCOMPARE(r.out, "({'Connected': <false>, 'Device': <'" + board.slavePath().toLocal8Bit() +
                            ".gone'>, 'Interlocks': <@a(qu) []>, 'Loads': <uint16 16>, "
                            "'Port': <'Comm1'>},)\n");
        monitor.kill();
        monitor.waitForFinished(1000);
    }

    // With --reconnect a port the system closed is connected again only to
    // the device it had, once that device is back: soon, and nobody else's
    // meanwhile, it gets the panel's loads again; after another program
    // held it, every load off, the panel showing so and the console saying
    // why; another board under the port's name gets nothing.
    void reconnectOnlyToTheSameDevice_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("back soon") << "";
        QTest::newRow("held by another program meanwhile") << "held";
        QTest::newRow("the link re-pointed to another board") << "another";
    }
    void reconnectOnlyToTheSameDevice() {
        QFETCH(QString, meanwhile);
        PtyBoard other(2);  // the console's links are its board's, made after
        Scripted rig(*m_x, {"--reconnect"});
        QVERIFY(rig.start() && rig.connect());
        RunningConsole& console = rig.console;
        PtyBoard& board = rig.board;
        const QByteArray device = board.slavePath().toLocal8Bit();
        QCOMPARE(ctl({"on", "B6"}).status, 0);
        QCOMPARE(board.readWire(5), QByteArray("T4000"));
        const QList<QByteArray> before{"start", "connect Comm1 9600,N,8,1", "sent T0000",
                                       "sent T4000", "port closed by the system"};

        if (meanwhile == QLatin1String("another")) {
            board.hangUp();
            QCOMPARE(console.copyText(StatusBox, QStringLiteral(" Comm1 : Disconnected"), Patience),
                     QStringLiteral(" Comm1 : Disconnected"));
            board.link(1, other.slavePath());
            // Tried several times meanwhile, never there.
            QCOMPARE(other.readWire(0, 6 * 250), QByteArray());
            QCOMPARE(busProperty("Connected"), QByteArray("b false\n"));
            QVERIFY(console.keys(QStringLiteral("alt+f e")));
            QVERIFY(dismissLoadsWarning());
            QVERIFY(console.waitForExit());
            QCOMPARE(other.readWire(0, 300), QByteArray());
            // The pty's number is free for the next pty, anyone's.
            const QList<QByteArray> lines = consoleLines(console.errors());
            QCOMPARE(lines.size(), 1);
            const QByteArray head =
                "quindrel: the all-off frame could not reach Comm1 (" + device + "): ";
            const QByteArray why =
                lines.first()
                    .mid(head.size())
                    .chopped(qsizetype(strlen("; the board may still have loads on")));
            QVERIFY2(why == "missing" || why == "another device is at " + device + " now",
                     lines.first().constData());
            QCOMPARE(lines.first(), head + why + "; the board may still have loads on");
            const QByteArray logged = "all-off frame not delivered Comm1 (" + device + "): " + why;
            QCOMPARE(loggedEventsIn(rig.logPath()), before + QList<QByteArray>({logged, "end"}));
            return;
        }

        // Another program waits for the device's lock, and has it as soon as
        // the console lets go.
        const int held =
            meanwhile == QLatin1String("held")
                ? ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                : -1;
        std::atomic<bool> locked{false};
        std::thread locker;
        if (held >= 0)
            locker = std::thread([held, &locked] { locked = ::flock(held, LOCK_EX) == 0; });
        const auto release = qScopeGuard([&] {
            if (locker.joinable()) locker.join();
            if (held >= 0) ::close(held);
        });
        if (!board.hangUpInPlace()) QSKIP("hanging a pty up in place needs CAP_SYS_ADMIN");
        QByteArray frame = "T4000";
        QList<QByteArray> said;
        QList<QByteArray> logged = before;
        if (held >= 0) {
            locker.join();
            QVERIFY(locked);
            const QByteArray cause =
                "Comm1 (" + device + "): in use by PID " + QByteArray::number(::getpid());
            QTRY_VERIFY_WITH_TIMEOUT(consoleLines(console.errors()).contains("quindrel: " + cause),
                                     Patience);
            ::close(held);
            frame = "T0000";
            const QByteArray why = "another program held it meanwhile";
            said << "quindrel: " + cause
                 << "quindrel: Comm1 (" + device + ") is back and every load is off: " + why;
            logged << "connect failed " + cause << "port back " + device
                   << "reconnected with every load off Comm1 (" + device + "): " + why;
        } else {
            logged << "port back " + device;
        }
        QCOMPARE(board.readWire(5), frame);
        if (held >= 0) {
            // The panel changed by itself: the window says why.
            const QString title = QStringLiteral("Every load switched off");
            const QString box = m_x->findWindow(title);
            QVERIFY(!box.isEmpty());
            const QString text =
                m_x->messageText(box, QStringLiteral("another program held it meanwhile"));
            QVERIFY2(text.contains(QStringLiteral("Comm1 (") + QString::fromLocal8Bit(device) +
                                   QStringLiteral(") is back")),
                     qPrintable(text));
            QVERIFY(m_x->focus(box));
            m_x->keys(QStringLiteral("Return"));
            QVERIFY(m_x->waitForNoWindow(title));
        }
        QCOMPARE(console.copyText(StatusBox, QStringLiteral(" Comm1 : Connected"), Patience),
                 QStringLiteral(" Comm1 : Connected"));
        const QString wrong = console.wrongIndicators(held >= 0 ? QList<int>{} : QList<int>{6});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCOMPARE(busProperty("Device"), "s \"" + device + "\"\n");

        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        QCOMPARE(consoleLines(console.errors()), said);
        logged << "connect Comm1 9600,N,8,1"
               << "sent " + frame << "sent T0000"
               << "disconnect Comm1"
               << "end";
        QCOMPARE(loggedEventsIn(rig.logPath()), logged);
    }

    // A line field edited with loads on closes the port without a frame;
    // the close then opens again the device that had them, as the device
    // it is and not as what Comm1 names by then, for the all-off frame; the
    // other board gets nothing it was not asked for. A device that is gone,
    // or another program's, gets nothing, and the console says which board
    // may still have loads on.
    void allOffReachesTheBoardThatHadTheLoads_data() {
        QTest::addColumn<QString>("then");
        QTest::newRow("Comm1 re-pointed to the other board") << "re-pointed";
        QTest::newRow("Comm1's link removed") << "removed";
        QTest::newRow("Comm2 connected") << "Comm2";
        QTest::newRow("the board gone") << "gone";
        QTest::newRow("the board held by another program") << "held";
    }
    void allOffReachesTheBoardThatHadTheLoads() {
        QFETCH(QString, then);
        SessionBus bus;
        QVERIFY2(bus.isRunning(), "dbus-daemon did not start");
        PtyBoard a(1);
        // The second board's config home is everyone's from here on.
        PtyBoard b(2);
        b.link(1, a.slavePath());
        const QByteArray device = a.slavePath().toLocal8Bit();
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")), lineSettings()));
        const QString logPath = work.filePath(QStringLiteral("session.log"));
        RunningConsole console(*m_x, work.path(), {"--log", logPath});
        console.keepErrors();
        QVERIFY(console.start());
        QCOMPARE(ctl({"connect"}).status, 0);
        QCOMPARE(a.readWire(5), QByteArray("T0000"));
        QCOMPARE(ctl({"set", "0x8001"}).status, 0);
        QCOMPARE(a.readWire(5), QByteArray("T0180"));
        QVERIFY(editField(console, BaudField, QStringLiteral("4800")));
        QCOMPARE(console.copyText(StatusBox, QStringLiteral(" Comm1 : Disconnected"), Patience),
                 QStringLiteral(" Comm1 : Disconnected"));

        std::optional<ForeignLock> lock;
        QByteArray bAsked;
        if (then == QLatin1String("re-pointed")) b.link(1, b.slavePath());
        if (then == QLatin1String("removed")) QVERIFY(QFile::remove(quindrel::portLinkPath(1)));
        if (then == QLatin1String("Comm2")) {
            QVERIFY(editField(console, PortField, QStringLiteral("Comm2")));
            QCOMPARE(ctl({"connect"}).status, 0);
            bAsked = "T0180T0000";  // the panel's loads at Connect, then the close's
        }
        if (then == QLatin1String("gone")) a.hangUp();
        if (then == QLatin1String("held")) {
            lock.emplace(a.slavePath());
            QVERIFY(lock->write(QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n'));
        }
        const bool reaches = then != QLatin1String("gone") && then != QLatin1String("held");
        QCOMPARE(a.readWire(0, 200), QByteArray());
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        // A close asked from the window waits for its warning to be seen.
        if (!reaches) QVERIFY(dismissLoadsWarning());
        QVERIFY(console.waitForExit());

        QCOMPARE(a.readWire(reaches ? 5 : 0, reaches ? Patience : 300),
                 reaches ? QByteArray("T0000") : QByteArray());
        QCOMPARE(b.readWire(int(bAsked.size()), bAsked.isEmpty() ? 300 : Patience), bAsked);
        const QList<QByteArray> events = loggedEventsIn(logPath);
        if (reaches) {
            QCOMPARE(consoleLines(console.errors()), QList<QByteArray>());
            QCOMPARE(events.mid(events.size() - 3),
                     (QList<QByteArray>{"reopened for the all-off frame Comm1 (" + device + ")",
                                        "sent T0000", "end"}));
        } else {
            QByteArray why = "in use by PID " + QByteArray::number(::getpid());
            // A pty's number is free for the next pty, anyone's.
            if (then == QLatin1String("gone"))
                why = events.last(2).first().endsWith(" now")
                          ? "another device is at " + device + " now"
                          : QByteArray("missing");
            QCOMPARE(
                consoleLines(console.errors()),
                QList<QByteArray>{"quindrel: the all-off frame could not reach Comm1 (" + device +
                                  "): " + why + "; the board may still have loads on"});
            QCOMPARE(events.mid(events.size() - 2),
                     (QList<QByteArray>{
                         "all-off frame not delivered Comm1 (" + device + "): " + why, "end"}));
        }
    }

    // A long command (the command box takes any length) on a board that
    // reads nothing: the line fills and the rest waits in the console. The
    // close, by SIGTERM or Disconnect, cuts it short (the log says what of
    // it never went) and the board reads T0000 last; on a line that takes nothing more at all the
    // close gives up at its bound, and says so: the log, standard error and the bus call. The bus
    // is answered meanwhile.
    void longCommandOnABoardThatDoesNotRead_data() {
        QTest::addColumn<QString>("close");
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("Disconnect") << "Disconnect";
        QTest::newRow("Disconnect, the line taking nothing") << "held";
    }
    void longCommandOnABoardThatDoesNotRead() {
        QFETCH(QString, close);
        Scripted rig(*m_x);
        QVERIFY(rig.start() && rig.connect());
        RunningConsole& console = rig.console;
        PtyBoard& board = rig.board;
        const QByteArray device = board.slavePath().toLocal8Bit();
        QCOMPARE(ctl({"on", "B3"}).status, 0);
        QCOMPARE(board.readWire(5), QByteArray("T0800"));
        const QByteArray command = quindrel::e2e::longCommand(100000);
        // The log says that the rest of it never went, naming it by its start.
        const auto namesTheCut = [&command](const QByteArray& event) {
            return event.startsWith("not sent at the close: ") &&
                   event.contains(" of the " + QByteArray::number(command.size()) + " bytes of " +
                                  command.left(32) + "...");
        };
        QVERIFY(console.pasteCommand(command));
        // The pty full, what is left waits in the console: past a script's bound.
        QVERIFY(board.waitUntilHolding(4000));
        QTRY_COMPARE_WITH_TIMEOUT(ctl({"send", "x"}).status, 1, Patience);

        if (close == QLatin1String("SIGTERM")) {
            console.terminate();
            QVERIFY(console.waitForExit());
            QCOMPARE(console.exitCode(), 0);
        } else if (close == QLatin1String("Disconnect")) {
            QCOMPARE(ctl({"disconnect"}).status, 0);
        } else {
            QVERIFY(board.holdOutput(true));
            // By its address: the bus's library keeps the first session bus
            // a process asks for as the session bus from then on.
            QDBusConnection client = QDBusConnection::connectToBus(
                qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("held"));
            const auto goneFromBus =
                qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("held")); });
            QDBusPendingCall disconnect =
                client.asyncCall(consoleCall("org.quindrel.Console1", "Disconnect"));
            // Asked after the Disconnect, answered before it.
            const QDBusMessage status = client.call(
                consoleCall("org.freedesktop.DBus.Properties", "Get",
                            {QStringLiteral("org.quindrel.Console1"), QStringLiteral("Loads")}));
            QVERIFY2(status.type() == QDBusMessage::ReplyMessage,
                     qPrintable(status.errorName() + QLatin1Char(' ') + status.errorMessage()));
            QVERIFY(!disconnect.isFinished());
            disconnect.waitForFinished();
            QCOMPARE(disconnect.error().name(),
                     QStringLiteral("org.quindrel.Console1.Error.DeviceError"));
            QCOMPARE(disconnect.error().message(),
                     "The all-off frame did not reach Comm1 (" + QString::fromLocal8Bit(device) +
                         "): the line did not take it within 2 s; the board may still have "
                         "loads on");
            QVERIFY(board.holdOutput(false));
            QCOMPARE(busProperty("Connected"), QByteArray("b false\n"));
            QVERIFY(!board.readWire(0, 300).contains("T0000"));
            const QByteArray notDelivered = "all-off frame not delivered Comm1 (" + device +
                                            "): the line did not take it within 2 s";
            QTRY_VERIFY_WITH_TIMEOUT(loggedEventsIn(rig.logPath()).contains("disconnect Comm1"),
                                     Patience);
            // Never "sent" for the frame that did not go.
            const QList<QByteArray> events = loggedEventsIn(rig.logPath());
            QCOMPARE(events.mid(events.size() - 2),
                     (QList<QByteArray>{notDelivered, "disconnect Comm1"}));
            QVERIFY2(namesTheCut(events.at(events.size() - 3)), events.at(events.size() - 3));
            QVERIFY(events.at(events.size() - 4).startsWith("command 0 1 2 3 "));
            QCOMPARE(
                consoleLines(console.errors()),
                QList<QByteArray>{"quindrel: the all-off frame could not reach Comm1 (" + device +
                                  "): the line did not take it within 2 s; the board may "
                                  "still have loads on"});
            return;
        }
        const QByteArray wire = readUntil(board, "T0000");
        QVERIFY2(wire.endsWith("T0000"), wire.right(100).constData());
        QVERIFY(!wire.contains(command));
        QCOMPARE(consoleLines(console.errors()), QList<QByteArray>());
        QTRY_VERIFY_WITH_TIMEOUT(loggedEventsIn(rig.logPath()).contains("disconnect Comm1"),
                                 Patience);
        QList<QByteArray> events = loggedEventsIn(rig.logPath());
        if (events.last() == "end") events.removeLast();
        QCOMPARE(events.mid(events.size() - 2),
                 (QList<QByteArray>{"sent T0000", "disconnect Comm1"}));
        QVERIFY2(namesTheCut(events.at(events.size() - 3)), events.at(events.size() - 3));
        QVERIFY(events.at(events.size() - 4).startsWith("command 0 1 2 3 "));
    }

    // What the board sends reaches a watching client whole and in order,
    // gathered into a few signals.
    void watchGetsEveryByteInOrder() {
        Scripted rig(*m_x);
        QVERIFY(rig.start() && rig.connect());
        PtyBoard& board = rig.board;
        QProcess watch;
        watch.start(Ctl, {"watch"});
        QByteArray watched;
        QVERIFY(waitForOutput(watch, watched, "watching; Ctrl+C ends\n"));

        // Every byte the log keeps (10 to 255), and numbered lines, a piece
        // at a time: each piece reaches the client before the next goes.
        QByteArray sent;
        for (int b = 10; b < 256; ++b) sent.append(char(b));
        for (int n = 0; n < 4000; ++n)
            sent += QByteArray::number(n).rightJustified(5, '0') + "\r\n";
        QByteArray got;
        qsizetype signalsSeen = 0;
        const auto readWatch = [&] {
            watch.waitForReadyRead(20);
            watched += watch.readAllStandardOutput();
            got.clear();
            signalsSeen = 0;
            for (const QByteArray& line : watched.split('\n')) {
                if (!line.startsWith("received ")) continue;
                got += quindrel::unescaped(line.mid(9)).value_or("?");
                ++signalsSeen;
            }
        };
        for (qsizetype at = 0; at < sent.size(); at += 4000) {
            QVERIFY(board.send(sent.mid(at, 4000)));
            const qsizetype due = std::min(sent.size(), at + 4000);
            QDeadlineTimer deadline(10000);
            while (got.size() < due && !deadline.hasExpired()) readWatch();
            QCOMPARE(got.size(), due);
        }
        QVERIFY(got == sent);
        QVERIFY(signalsSeen >= 7);
        watch.kill();
        watch.waitForFinished(1000);
    }

    // Memory stays bounded whatever a client of the bus does. A watcher
    // stopped during a flood many times what the bounds allow: the bus
    // holds no more than the watcher's bound for it (a console that queued
    // without bound had the bus at 1 GB), and when the watcher goes on it
    // prints what came before, in order, says it fell behind and exits 1.
    void stoppedWatcherIsDropped() {
        Flooded f(*m_x);
        QVERIFY(f.start());
        QProcess& watch = f.watch;
        QVERIFY(f.flood->send(8 * 1024 * 1024, {f.console(), f.bus()}));
        QVERIFY(::kill(pid_t(watch.processId()), SIGSTOP) == 0);
        QVERIFY(f.flood->send(800 * 1024 * 1024, {f.console(), f.bus()}));
        f.flood->stop();
        QVERIFY2(f.flood->peakMiB(f.console()) < 300,
                 qPrintable(QString::number(f.flood->peakMiB(f.console()))));
        QVERIFY2(f.flood->peakMiB(f.bus()) < 200,
                 qPrintable(QString::number(f.flood->peakMiB(f.bus()))));

        QVERIFY(::kill(pid_t(watch.processId()), SIGCONT) == 0);
        const Watched got = readToEnd(watch);
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), 1);
        QCOMPARE(got.err, QByteArray("quindrel-ctl: watch fell behind\n"));
        // Every line it printed is whole and in order, from where it started.
        QByteArray bytes;
        for (const QByteArray& line : (f.watched + got.out).split('\n'))
            if (line.startsWith("received "))
                bytes += quindrel::unescaped(line.mid(9)).value_or("?");
        const QList<QByteArray> lines = bytes.split('\n');
        QVERIFY(lines.size() > 1000);
        for (qsizetype n = 0; n + 1 < lines.size(); ++n)
            QCOMPARE(lines.at(n), QByteArray::number(n).rightJustified(98, '.') + '\r');

        // The console went on throughout, and a new watch starts afresh.
        QCOMPARE(ctl({"on", "B0"}).status, 0);
        QProcess again;
        again.start(Ctl, {"watch"});
        QByteArray seen;
        QVERIFY(waitForOutput(again, seen, "watching; Ctrl+C ends\n"));
        QVERIFY(f.rig.board.send("hello\r\n"));
        QVERIFY(waitForOutput(again, seen, "received hello\\x0D\\x0A\n"));
        again.kill();
        again.waitForFinished(1000);
    }

    // The bus daemon stopped during a flood: the console holds no more than
    // its own bound for it (without one it held 2 GB), and drops the
    // watcher, which says so once the bus goes on; its close waits for
    // nothing the stopped bus would answer.
    void stoppedBusHoldsNothing() {
        Flooded f(*m_x);
        QVERIFY(f.start());
        QProcess& watch = f.watch;
        const qint64 bus = f.bus();
        QCOMPARE(ctl({"set", "0x0101"}).status, 0);
        QVERIFY(f.flood->send(8 * 1024 * 1024, {f.console()}));
        QVERIFY(::kill(pid_t(bus), SIGSTOP) == 0);
        // Going on again whatever fails: a stopped bus would hold the next test.
        const auto resumeBus = qScopeGuard([bus] { ::kill(pid_t(bus), SIGCONT); });
        QVERIFY(f.flood->send(800 * 1024 * 1024, {f.console()}));
        f.flood->stop();
        QVERIFY2(f.flood->peakMiB(f.console()) < 300,
                 qPrintable(QString::number(f.flood->peakMiB(f.console()))));
        QVERIFY(::kill(pid_t(bus), SIGCONT) == 0);

        const Watched got = readToEnd(watch);
        QCOMPARE(watch.exitCode(), 1);
        QCOMPARE(got.err, QByteArray("quindrel-ctl: watch fell behind\n"));
        // The console answers; with the bus stopped again its close waits for
        // nothing the bus would answer (each call's timeout held it 25 s).
        QVERIFY(ctl({"status"}).out.contains("loads: 0x0101\n"));
        QVERIFY(::kill(pid_t(bus), SIGSTOP) == 0);
        f.rig.console.terminate();
        QVERIFY(f.rig.console.waitForExit(Patience));
        QCOMPARE(f.rig.console.exitCode(), 0);
        QVERIFY(f.rig.board.readSoFar().endsWith("T0000"));
    }

    // Without a session bus the console runs as ever, and says nothing.
    void noBusIsNoMatter() {
        QTemporaryDir work;
        RunningConsole console(*m_x, work.path());
        console.unsetEnv(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        console.setEnv(QStringLiteral("XDG_RUNTIME_DIR"), work.path());
        console.keepErrors();
        QVERIFY(console.start());
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(console.exitCode(), 0);
        QCOMPARE(consoleLines(console.errors()), QList<QByteArray>());
        QCOMPARE(ctl({"status"}).status, 3);
    }

    // A session log that stops taking lines neither ends nor holds the
    // console: a FIFO nobody reads is refused at the start; on a FIFO whose
    // reader stops reading the console answers and SIGTERM still ends it
    // with T0000 within the log's bounded wait; /dev/stderr into a pipe whose
    // reader has gone fails its writes (SIGPIPE) and the console goes on.
    void logThatStopsTakingLines() {
        SessionBus bus;
        QVERIFY2(bus.isRunning(), "dbus-daemon did not start");
        PtyBoard board;
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")), lineSettings()));
        const QString fifo = work.filePath(QStringLiteral("session.fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);

        // With a display, so that the log is what refuses the start.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x->display());
        const Ran r = runToEnd(Quindrel, {"--log", fifo}, Patience, env);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, "quindrel: cannot write the session log " + QFile::encodeName(fifo) +
                            ": no program reads this FIFO; start its reader first\n");

        // A reader that never reads, its buffer one page.
        const int reader =
            ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        const auto closeReader = qScopeGuard([reader] { ::close(reader); });
        QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) > 0);
        const auto waiting = [reader] {
            int n = 0;
            return ::ioctl(reader, FIONREAD, &n) == 0 ? n : -1;
        };
        {
            RunningConsole console(*m_x, work.path(), {"--log", fifo});
            console.keepErrors();
            QVERIFY(console.start());
            QCOMPARE(ctl({"connect"}).status, 0);
            QCOMPARE(board.readWire(5), QByteArray("T0000"));
            QCOMPARE(ctl({"set", "0x0101"}).status, 0);
            QCOMPARE(board.readWire(5), QByteArray("T0101"));
            // The board talks; its bytes fill the FIFO many times over.
            QVERIFY(board.send(QByteArray(16 * 1024, '\x01')));
            QDeadlineTimer full(Patience);
            while (waiting() < ::fcntl(reader, F_GETPIPE_SZ) && !full.hasExpired())
                QTest::qWait(20);
            QCOMPARE(waiting(), ::fcntl(reader, F_GETPIPE_SZ));
            // The console answers a script and the operator meanwhile.
            QCOMPARE(ctl({"on", "B5"}).status, 0);
            QCOMPARE(board.readWire(5), QByteArray("T2101"));
            const QString wrong = console.wrongIndicators({0, 5, 8});
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            console.terminate();
            QVERIFY(console.waitForExit(Patience));
            QCOMPARE(console.exitCode(), 0);
            QVERIFY(board.readWire(5).endsWith("T0000"));
            QCOMPARE(consoleLines(console.errors()),
                     QList<QByteArray>{"quindrel: session log " + QFile::encodeName(fifo) +
                                       ": nothing reads it; lines are being lost"});
        }

        // Standard error a pipe of the test's own, which the console inherits.
        int fds[2];
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        const int saved = ::dup(2);
        QVERIFY(::dup2(fds[1], 2) == 2);
        RunningConsole console(*m_x, work.path(), {"--log", "/dev/stderr"});
        const bool started = console.start();
        ::dup2(saved, 2);
        ::close(saved);
        ::close(fds[1]);
        QVERIFY(started);
        QCOMPARE(ctl({"connect"}).status, 0);
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        QCOMPARE(ctl({"set", "1"}).status, 0);
        QCOMPARE(board.readWire(5), QByteArray("T0100"));
        QByteArray logged;
        QDeadlineTimer deadline(Patience);
        while (!logged.contains(" sent T0100\n") && !deadline.hasExpired()) {
            pollfd p{fds[0], POLLIN, 0};
            char buffer[4096];
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n > 0) logged.append(buffer, n);
            }
        }
        QVERIFY2(logged.contains(" start\n") && logged.contains(" sent T0100\n"),
                 logged.constData());
        // The reader goes; the log's thread (named so) writes into the pipe
        // again, and the write fails.
        const QString tasks = QStringLiteral("/proc/%1/task").arg(console.pid());
        QString writerIo;
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (quindrel::test::readBytes(tasks + '/' + task + QStringLiteral("/comm")) ==
                "session log\n")
                writerIo = tasks + '/' + task + QStringLiteral("/io");
        QVERIFY2(!writerIo.isEmpty(), "no thread named \"session log\"");
        const auto writes = [&writerIo] {
            const QByteArray io = quindrel::test::readBytes(writerIo);
            const qsizetype at = io.indexOf("syscw: ");
            return at < 0 ? -1 : io.mid(at + 7, io.indexOf('\n', at) - at - 7).toLongLong();
        };
        const qint64 before = writes();
        QVERIFY2(before >= 0, qPrintable(writerIo));
        ::close(fds[0]);
        QCOMPARE(ctl({"set", "0x0003"}).status, 0);
        QCOMPARE(board.readWire(5), QByteArray("T0300"));
        deadline = QDeadlineTimer(10000);
        while (writes() == before && !deadline.hasExpired()) QTest::qWait(50);
        QVERIFY(writes() > before);
        QVERIFY(console.isRunning());
        QVERIFY(ctl({"status"}).out.contains("loads: 0x0003\n"));
        QCOMPARE(ctl({"on", "B2"}).status, 0);
        QCOMPARE(board.readWire(5), QByteArray("T0700"));
        console.terminate();
        QVERIFY(console.waitForExit(Patience));
        QCOMPARE(console.exitCode(), 0);
        QVERIFY(board.readWire(5).endsWith("T0000"));
    }
};

QTEST_GUILESS_MAIN(ScriptingTest)
#include "tst_scripting.moc"
