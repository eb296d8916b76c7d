// The three programs' command lines as a user meets them, on the real
// binaries: a usage error is one line and a pointer to --help (exit 2), a
// failure of what was asked one line (exit 1), and every option is checked
// before anything is done. No display, no session bus; ptys for --link.
#include "support/files.h"
#include "support/runtoend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using quindrel::test::Ran;
using quindrel::test::runToEnd;
using quindrel::test::writeBytes;

namespace {

const QString Quindrel = QStringLiteral(QUINDREL_BINARY);
const QString Ctl = QStringLiteral(QUINDREL_CTL);
const QString Board = QStringLiteral(QUINDREL_BOARD);

// A program run to its end in `folder`, with the port links under `config`,
// without a display or a session bus, and with standard input closed.
Ran run(const QString& program, const QStringList& args, const QString& folder,
        const QString& config) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Left in place, these could lead the program to the display of the desktop the test runs on,
    // and the rows that expect "no display" would open a window instead.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    // An unset address could still let a D-Bus library find a bus by another way, so it names a
    // socket that does not exist. It is only named, not made, so the folder stays empty for the
    // check after the run.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + QDir(folder).filePath(QStringLiteral("no-bus")));
    return runToEnd(program, args, 30000, env, folder);
}

// A pseudo-terminal's slave, the stand-in for a serial port.
class Pty {
public:
    // openpty writes the slave's path into name. If it fails, the descriptors stay -1 and the path
    // stays empty, which the test checks before it goes on.
    Pty() {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0)
            m_path = QString::fromLocal8Bit(name);
    }
    // Both ends stay open for the object's lifetime, because the slave's device node goes away
    // once the master is closed. Descriptors that were not opened are skipped.
    ~Pty() {
        if (m_slave >= 0) ::close(m_slave);
        if (m_master >= 0) ::close(m_master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

}  // namespace

// The tests start the built binaries through run and judge them by exit status, output and what is
// left on disk. commandLines gives each row fresh folders; linkToTerminals keeps one pair
// throughout, because its steps build on the link left by the ones before.
class CommandLineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One row a command line; `said` is the first line on standard error
    // without the program's name, or for status 0 what standard output holds.
    void commandLines_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("said");

        // The parameter types turn the braced lists and plain literals into the types of the
        // columns, and the order of the values must match the columns added above.
        const auto row = [](const char* name, const QString& program, const QStringList& args,
                            int status, const QByteArray& said) {
            QTest::newRow(name) << program << args << status << said;
        };
        row("quindrel --help", Quindrel, {"--help"}, 0, "Usage: quindrel");
        // The closing newline makes commandLines compare the whole output; the text of the row
        // above, without one, only has to be contained in it.
        row("quindrel --version", Quindrel, {"--version"}, 0, "quindrel 1.0\n");
        row("quindrel --reconnect in the help", Quindrel, {"--help"}, 0, "--reconnect");
        // No link exists in the fresh configuration folder, so port 4 falls back to its default
        // device, /dev/ttyS3.
        row("quindrel --list-ports", Quindrel, {"--list-ports"}, 0, "Comm4\t/dev/ttyS3\tdefault");
        row("quindrel, a bound and --list-ports", Quindrel, {"--log-limit", "5", "--list-ports"}, 0,
            "Comm1\t");
        row("quindrel unknown option", Quindrel, {"--frobnicate"}, 2,
            "unknown option '--frobnicate'");
        row("quindrel unknown short option", Quindrel, {"-x"}, 2, "unknown option '-x'");
        row("quindrel value missing", Quindrel, {"--log"}, 2, "missing value after '--log'");
        row("quindrel empty log name", Quindrel, {"--log", ""}, 2, "--log takes a FILE");
        row("quindrel stray word", Quindrel, {"Comm1"}, 2, "unexpected argument 'Comm1'");
        row("quindrel log limit zero", Quindrel, {"--log-limit", "0"}, 2,
            "--log-limit takes 1 to 2048");
        row("quindrel bad limit before --list-ports", Quindrel,
            {"--log-limit", "abc", "--list-ports"}, 2, "--log-limit takes 1 to 2048");
        row("quindrel bad limit before --help", Quindrel, {"--help", "--log-limit", "abc"}, 2,
            "--log-limit takes 1 to 2048");
        // The order of the checks shows in the status: linking to /dev/null with nothing else
        // wrong gives status 1 further down, so status 2 here proves that the limit was checked
        // before the link was tried.
        row("quindrel bad limit before --link", Quindrel,
            {"--log-limit", "abc", "--link", "1", "/dev/null"}, 2, "--log-limit takes 1 to 2048");
        // A number is plain digits; an option that takes a value takes one.
        for (const char* limit : {" 5", "+5", "05", "5 ", "0x5"})
            row(qPrintable(QStringLiteral("quindrel log limit '%1'").arg(QLatin1String(limit))),
                Quindrel, {"--log-limit", limit}, 2, "--log-limit takes 1 to 2048");
        row("quindrel --link 01", Quindrel, {"--link", "01", "/dev/null"}, 2,
            "--link takes a port number, 1 to 4");
        row("quindrel two logs", Quindrel, {"--log", "a.log", "--log", "b.log"}, 2,
            "--log may be given once");
        // Both values are valid by themselves and are spelled in the two accepted ways, so only
        // the repetition can be the error.
        row("quindrel two limits", Quindrel, {"--log-limit", "5", "--log-limit=6", "--list-ports"},
            2, "--log-limit may be given once");
        row("quindrel two links", Quindrel, {"--link", "1", "--link", "2", "/dev/null"}, 2,
            "--link may be given once");
        row("quindrel two displays", Quindrel, {"-display", ":1", "-display", ":2"}, 2,
            "--display may be given once");
#ifdef QUINDREL_MQTT
        row("quindrel two brokers", Quindrel, {"--mqtt", "a", "--mqtt", "b"}, 2,
            "--mqtt may be given once");
        row("quindrel two MQTT names", Quindrel,
            {"--mqtt", "a", "--mqtt-name", "x", "--mqtt-name", "y"}, 2,
            "--mqtt-name may be given once");
        // The range is 1 to 86400: 0 and 86401 lie just outside it, 1.5 is no whole number and 02
        // has a leading zero.
        for (const char* seconds : {"0", "86401", "1.5", "02"})
            row(qPrintable(QStringLiteral("quindrel failsafe '%1'").arg(QLatin1String(seconds))),
                Quindrel, {"--mqtt", "a", "--mqtt-failsafe", seconds}, 2,
                "--mqtt-failsafe takes 1 to 86400 seconds");
        row("quindrel failsafe without broker", Quindrel, {"--mqtt-failsafe", "2"}, 2,
            "--mqtt-failsafe goes with --mqtt");
#endif
        row("quindrel --link x", Quindrel, {"--link", "x", "/dev/null"}, 2,
            "--link takes a port number, 1 to 4");
        row("quindrel --link 5", Quindrel, {"--link", "5", "/dev/null"}, 2,
            "--link takes a port number, 1 to 4");
        row("quindrel --link 0", Quindrel, {"--link", "0", "/dev/null"}, 2,
            "--link takes a port number, 1 to 4");
        row("quindrel --link without device", Quindrel, {"--link", "1"}, 2,
            "--link N takes one DEVICE");
        row("quindrel --link with two devices", Quindrel, {"--link", "1", "/dev/null", "/dev/zero"},
            2, "--link N takes one DEVICE");
        row("quindrel --link and --list-ports", Quindrel,
            {"--list-ports", "--link", "1", "/dev/null"}, 2,
            "--list-ports and --link go one at a time");
        row("quindrel --replace alone", Quindrel, {"--replace"}, 2, "--replace goes with --link");
        // From here on the command line is well formed and the device is what fails, hence status
        // 1 and no pointer to --help. /dev/null is a character device, unlike the plain file in
        // linkToTerminals, but it is no terminal.
        row("quindrel --link to a non-terminal", Quindrel, {"--link", "1", "/dev/null"}, 1,
            "/dev/null is not a serial port (not a terminal device)");
        // Each open of this device creates a new pseudo-terminal, so a link to it would lead
        // somewhere else each time.
        row("quindrel --link to the pty multiplexer", Quindrel, {"--link", "1", "/dev/ptmx"}, 1,
            "/dev/ptmx is not a serial port (the pseudo-terminal multiplexer, which names no one "
            "terminal)");
        row("quindrel --link to the multiplexer of devpts", Quindrel,
            {"--link", "1", "/dev/pts/ptmx"}, 1,
            "/dev/pts/ptmx is not a serial port (the pseudo-terminal multiplexer, which names no "
            "one terminal)");
        row("quindrel --link to the opener's terminal", Quindrel, {"--link", "1", "/dev/tty"}, 1,
            "/dev/tty is not a serial port (the terminal of whichever program opens it, which "
            "names no one terminal)");
        row("quindrel --link to nothing", Quindrel, {"--link", "1", "/nonexistent/ttyUSB9"}, 1,
            "/nonexistent/ttyUSB9 does not exist");
        row("quindrel without a display", Quindrel, {}, 1,
            "no display (DISPLAY is not set); start it from a desktop session");
        // The log name is relative and would land in the run's folder, so the check for an empty
        // folder also shows that no log is begun when there is no display.
        row("quindrel without a display, with a log", Quindrel, {"--log", "session.log"}, 1,
            "no display (DISPLAY is not set); start it from a desktop session");
        row("quindrel on X without a display", Quindrel, {"-platform", "xcb"}, 1,
            "no display (DISPLAY is not set); start it from a desktop session");

        row("quindrel-ctl --help", Ctl, {"--help"}, 0,
            "usage: quindrel-ctl [--port N | --console NAME] COMMAND");
        row("quindrel-ctl --version", Ctl, {"--version"}, 0, "quindrel-ctl 1.0\n");
        row("quindrel-ctl nothing", Ctl, {}, 2, "missing COMMAND");
        row("quindrel-ctl bogus", Ctl, {"bogus"}, 2, "unknown command 'bogus'");
        row("quindrel-ctl unknown option", Ctl, {"--verbose"}, 2, "unknown option '--verbose'");
        row("quindrel-ctl on without a load", Ctl, {"on"}, 2, "on takes LOAD");
        // B8 is one past the last load of its group, B7. CONFIG is replaced in commandLines, since
        // the folder's name is known only at run time.
        row("quindrel-ctl bad load", Ctl, {"on", "B8"}, 2,
            "no load 'B8': a load is B0-B7, D0-D7, 0-15 or a name in CONFIG/quindrel/names");
        row("quindrel-ctl bad port", Ctl, {"--port", "5", "on", "B1"}, 2,
            "--port takes a port number, 1 to 4");
        // A missing console has a status of its own, 3, so a script can tell it from a wrong
        // command line, 2. As with status 1, no pointer to --help follows.
        row("quindrel-ctl without a console", Ctl, {"status"}, 3, "no console is running");
        row("quindrel-ctl list without a console", Ctl, {"list"}, 3, "no console is running");
        row("quindrel-ctl --port without a console", Ctl, {"--port", "2", "status"}, 3,
            "no console is running");

        row("quindrel-board --help", Board, {"--help"}, 0, "usage: quindrel-board");
        row("quindrel-board --version", Board, {"--version"}, 0, "quindrel-board 1.0\n");
        row("quindrel-board unknown option", Board, {"--bogus"}, 2, "unknown option '--bogus'");
        row("quindrel-board value missing", Board, {"--port"}, 2, "missing value after '--port'");
        // The board accepts ports up to 255, where the other two programs stop at 4, so the 256 of
        // the next row is the first one too large.
        row("quindrel-board --port x", Board, {"--port", "x"}, 2,
            "--port takes a port number, 1 to 255");
        row("quindrel-board --port=256", Board, {"--port=256"}, 2,
            "--port takes a port number, 1 to 255");
        row("quindrel-board --port 01", Board, {"--port", "01"}, 2,
            "--port takes a port number, 1 to 255");
        row("quindrel-board two ports", Board, {"--port", "1", "--port=2"}, 2,
            "--port may be given once");
        row("quindrel-board two texts", Board, {"--send", "a", "--send", "b"}, 2,
            "--send may be given once");
        row("quindrel-board two settings files", Board,
            {"--write-settings", "a.ini", "--write-settings", "b.ini"}, 2,
            "--write-settings may be given once");
        // After C++ has read the literal, the argument is a backslash and a q, an escape the board
        // does not know.
        row("quindrel-board bad escape", Board, {"--send", "\\q"}, 2,
            "--send: an escape is \\r, \\n, \\t, \\0, \\\\ or \\xHH");
        row("quindrel-board stray word", Board, {"extra"}, 2, "unexpected argument 'extra'");
        // The settings file comes before the bad port on the command line, yet must not be
        // written: its name is relative, so it would turn up in the run's folder.
        row("quindrel-board bad port before --write-settings", Board,
            {"--write-settings", "Setting.ini", "--port", "0"}, 2,
            "--port takes a port number, 1 to 255");
        row("quindrel-board unwritable settings", Board,
            {"--write-settings", "/nonexistent/Setting.ini"}, 1,
            "cannot write /nonexistent/Setting.ini");
    }
    void commandLines() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, said);
        QTemporaryDir folder, config;
        const Ran r = run(program, args, folder.path(), config.path());
        QCOMPARE(r.status, status);
        const QByteArray name = QFileInfo(program).fileName().toLocal8Bit();
        // Success is looked for on standard output, and standard error must stay empty. Every
        // other status is the reverse, with the message on standard error and nothing on standard
        // output.
        if (status == 0) {
            if (said.endsWith('\n'))
                QCOMPARE(r.out, said);
            else
                QVERIFY2(r.out.contains(said), r.out.constData());
            QCOMPARE(r.err, QByteArray());
            return;
        }
        // CONFIG stands for the run's own XDG_CONFIG_HOME.
        said.replace("CONFIG", QFile::encodeName(config.path()));
        // For "-x" this makes "quindrel: unknown option '-x'" and, since the status is 2, a second
        // line "Try 'quindrel --help' for more information." The comparison is exact, so a stray
        // warning from a library fails the row too.
        QByteArray expected = name + ": " + said + '\n';
        if (status == 2) expected += "Try '" + name + " --help' for more information.\n";
        QCOMPARE(r.err, expected);
        QCOMPARE(r.out, QByteArray());
        // Nothing was done: no settings file, no session log, no link.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(QDir(config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // --link makes the port's link, only to a terminal, and over another
    // device's link only when asked.
    void linkToTerminals() {
        QTemporaryDir folder, config;
        Pty first, second;
        QVERIFY(!first.path().isEmpty() && !second.path().isEmpty());
        // Neither the link nor its quindrel folder exists at the start; the program has to make
        // both.
        const QString link = QDir(config.path()).filePath(QStringLiteral("quindrel/com2"));
        const QString plain = QDir(folder.path()).filePath(QStringLiteral("plain"));
        QVERIFY(writeBytes(plain, "not a device"));
        const auto quindrel = [&](const QStringList& args) {
            return run(Quindrel, args, folder.path(), config.path());
        };

        Ran r = quindrel({"--link", "2", plain});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("is not a character device"), r.err.constData());
        QVERIFY(!QFileInfo(link).isSymLink());

        r = quindrel({"--link", "2", first.path()});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, "Comm2 -> " + first.path().toLocal8Bit() + '\n');
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(QFileInfo(link).symLinkTarget(), first.path());
        // With the link in place the list gives its target and the word "link", where the row for
        // port 4 above shows "default".
        r = quindrel({"--list-ports"});
        QVERIFY2(r.out.contains("Comm2\t" + first.path().toLocal8Bit() + "\tlink "),
                 r.out.constData());

        // The refusal must leave the old link untouched, which is why its target is read again
        // afterwards.
        r = quindrel({"--link", "2", second.path()});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("already links " + first.path().toLocal8Bit() + "; add --replace"),
                 r.err.constData());
        QCOMPARE(QFileInfo(link).symLinkTarget(), first.path());
        r = quindrel({"--link", "2", second.path(), "--replace"});
        QCOMPARE(r.status, 0);
        QCOMPARE(QFileInfo(link).symLinkTarget(), second.path());

        // A link whose device has gone may be replaced without asking.
        QVERIFY(QFile::remove(link));
        // QFile::link does not overwrite, so the old link goes first. The new one points to a file
        // that is never created, which stands for an unplugged device.
        QVERIFY(QFile::link(QDir(folder.path()).filePath(QStringLiteral("ttyUSB9")), link));
        // Status 0 without --replace, where a link to a terminal that still existed made the
        // program refuse with status 1.
        r = quindrel({"--link", "2", first.path()});
        QCOMPARE(r.status, 0);
        QCOMPARE(QFileInfo(link).symLinkTarget(), first.path());
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
