/*
 * Runs Windows programs under Wine in a throwaway prefix and plays an operator's session with the
 * console against a board on a pseudo-terminal. The constructor makes the prefix, and each Wine
 * process started here gets the same environment(), so they share one registry, one drive C and
 * one X display. COM ports are mapped through the registry before the console starts. boardSession
 * then works the window through the X server and compares what reaches the pty and the receive
 * log.
 */
#include "winedesktop.h"

#include "support/files.h"
#include "support/settingsfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace quindrel::e2e {

using test::PtyBoard;
using test::Ran;

WineDesktop::WineDesktop(const XServer& x) : m_x(x) {
    // The && chain stops at the first failure. The wait lets the wineserver that wineboot started
    // end, so the new registry is on disk before anything else uses the prefix.
    m_ready = m_prefix.isValid() && run(QStringLiteral("wineboot"), {QStringLiteral("--init")}) &&
              run(QStringLiteral("wineserver"), {QStringLiteral("--wait")});
    if (!m_ready) qWarning("no Wine prefix in %s", qPrintable(m_prefix.path()));
    // The fonts Windows draws its menus and title bars with (Tahoma, and
    // Marlett's close box), where Windows keeps them: Debian's Wine does not
    // put Wine's own there, nor find them where fonts-wine installs them,
    // and draws a serif font and an "r" instead. Wine's TrueType stand-ins
    // for Windows' bitmap fonts stay out: Windows has none of them.
    const QString wineFonts = QStringLiteral("/usr/share/wine/fonts/");
    const QString fonts = m_prefix.filePath(QStringLiteral("drive_c/windows/Fonts/"));
    // The copies' results are ignored: a font the host lacks is simply not there, and isReady()
    // does not tell.
    for (const char* name : {"marlett.ttf", "tahoma.ttf", "tahomabd.ttf"})
        QFile::copy(wineFonts + QLatin1String(name), fonts + QLatin1String(name));
}

// The body runs before m_prefix is destroyed, so Wine's processes are told to end before their
// folder is removed. run() asks m_x for its display, so the X server must still exist here.
WineDesktop::~WineDesktop() { (void)run(QStringLiteral("wineserver"), {QStringLiteral("--kill")}); }

// Each insert replaces an inherited value, so a WINEPREFIX or DISPLAY set in the tester's shell
// does not reach Wine.
QProcessEnvironment WineDesktop::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), m_prefix.path());
    env.insert(QStringLiteral("WINEARCH"), QStringLiteral("win64"));
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono or Gecko installers asking questions on the first start, and
    // no menu entries written on the host for the shortcuts an installer makes.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"),
               QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
    env.insert(QStringLiteral("DISPLAY"), m_x.display());
    env.remove(QStringLiteral("WINEPATH"));
    return env;
}

bool WineDesktop::run(const QString& program, const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    // Also false when the program could not be started; kill() then does nothing. After a real
    // timeout the short second wait reaps the killed process before QProcess is destroyed.
    if (!p.waitForFinished(WineMs)) {
        p.kill();
        p.waitForFinished(3000);
        return false;
    }
    // After a crash the exit code means nothing, so both are checked.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

Ran WineDesktop::oneShot(const QString& exe, const QStringList& args) const {
    Ran r = test::runToEnd(QStringLiteral("wine"), QStringList{exe} + args, WineMs, environment());
    r.out.replace("\r\n", "\n");
    r.err.replace("\r\n", "\n");
    return r;
}

bool WineDesktop::mapCom(const QString& com, const PtyBoard& board) const {
    return mapCom(com, board.slavePath());
}

// Waiting for the wineserver to end makes the next program start a new one, which reads the new
// mapping. Call this with no Wine program running in the prefix: one that stays open keeps the
// server alive until run() gives up. With /f a second call for the same port replaces the first
// without a prompt.
bool WineDesktop::mapCom(const QString& com, const QString& device) const {
    return run(QStringLiteral("wine"),
               {QStringLiteral("reg"), QStringLiteral("add"),
                QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"), com,
                QStringLiteral("/d"), device, QStringLiteral("/f")}) &&
           run(QStringLiteral("wineserver"), {QStringLiteral("--wait")});
}

bool WineDesktop::repointCom(const QString& com, const QString& device) const {
    const QString link = m_prefix.filePath(QStringLiteral("dosdevices/") + com);
    // Removes the link itself, not the device behind it. QFile::link does not overwrite, so the
    // old name must go first; a link that was not there is no error.
    QFile::remove(link);
    return QFile::link(device, link);
}

QString WineDesktop::userFolder() const {
    const QDir users(m_prefix.filePath(QStringLiteral("drive_c/users")));
    for (const QString& name : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (name != QLatin1String("Public")) return users.filePath(name);
    return {};
}

QString WineDesktop::appData() const { return userFolder() + QStringLiteral("/AppData/Roaming"); }

QString WineDesktop::windowsPath(const QString& unixPath) const {
    const QString driveC = m_prefix.filePath(QStringLiteral("drive_c"));
    // The added slash keeps a sibling such as drive_c2 from matching. mid() leaves the slash after
    // drive_c in place, so the name starts at the drive's root.
    if (unixPath.startsWith(driveC + QLatin1Char('/')))
        return QStringLiteral("C:") + QDir::toNativeSeparators(unixPath.mid(driveC.size()));
    return QStringLiteral("Z:") + QDir::toNativeSeparators(unixPath);
}

// The command runs inside `folder`, so `zip` should be an absolute path. `folder` must hold no
// other directory beforehand, or the count below is not one and the result is empty.
QString WineDesktop::unpackZip(const QString& zip, const QString& folder) {
    QProcess unzip;
    unzip.setWorkingDirectory(folder);
    unzip.start(QStringLiteral("cmake"),
                {QStringLiteral("-E"), QStringLiteral("tar"), QStringLiteral("xf"), zip});
    if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0) return {};
    const QStringList folders = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (folders.size() != 1) return {};
    const QString exe =
        folder + QLatin1Char('/') + folders.first() + QStringLiteral("/quindrel.exe");
    return QFile::exists(exe) ? exe : QString();
}

// The three waits follow one another, each with its own WineMs, so a failing start can take up to
// 360 seconds. An empty result may leave the process running in `console`, which the caller owns.
QString WineDesktop::startConsole(QProcess& console, const QStringList& command,
                                  const QString& workDir) const {
    console.setProcessEnvironment(environment());
    console.setWorkingDirectory(workDir);
    console.setProcessChannelMode(QProcess::ForwardedChannels);
    console.start(QStringLiteral("wine"), command);
    if (!console.waitForStarted(WineMs)) return {};
    const QString window = m_x.findWindow(QStringLiteral("Quindrel 1.0"), WineMs);
    // Wine puts the client area where the console asks, as on X11: the
    // first activation has painted the indicators off there.
    if (window.isEmpty() ||
        !m_x.waitForPixel(RunningConsole::ClientOrigin + RunningConsole::indicator(0), Black,
                          WineMs))
        return {};
    return window;
}

// A failed check returns from this function only; the caller must look at
// QTest::currentTestFailed() before going on.
void WineDesktop::boardSession(const QStringList& command, const QString& workDir, PtyBoard& board,
                               const QString& settingsDir) {
    QVERIFY(test::writeBytes(
        (settingsDir.isEmpty() ? workDir : settingsDir) + QStringLiteral("/Setting.ini"),
        test::settingsFixture(1, {"9600", "N", "8", "1"}, 3)));
    QProcess console;
    const QString title = QStringLiteral("Quindrel 1.0");
    const QString window = startConsole(console, command, workDir);
    QVERIFY2(!window.isEmpty(), "the window did not appear");
    const QPoint origin = RunningConsole::ClientOrigin;
    m_x.click(origin + tab(1));
    QVERIFY(m_x.focus(window));
    m_x.keys(QStringLiteral("alt+s c"));
    QCOMPARE(board.readWire(5, 30000), QByteArray("T0000"));

    // Nothing else happens: the board's words reach the log by themselves.
    const QByteArray hello = "board 1 ready\r\n";
    // Started before the send and read after the copy, so the time reported includes copying the
    // text out of the window.
    QElapsedTimer since;
    since.start();
    QVERIFY(board.send(hello));
    // Wine hands the copied text to X with bare line feeds.
    const auto copied = [](const QByteArray& bytes) {
        return QString::fromLatin1(QByteArray(bytes).replace("\r\n", "\n"));
    };
    // Grows with each message and is compared with the whole log each time, so lost, doubled or
    // reordered text shows. The command V? is not added, as the log is to hold only what the board
    // sent.
    QString expected = copied(hello);
    QCOMPARE(m_x.copyText(window, origin + ReceiveLog, expected, 30000), expected);
    qInfo("the board's first words were in the log %lld ms after it sent them", since.elapsed());

    m_x.click(origin + CommandBox);
    m_x.type(QStringLiteral("V?"));
    m_x.keys(QStringLiteral("Return"));
    QCOMPARE(board.readWire(2, 30000), QByteArray("V?"));
    const QByteArray answer = "V1.2\r\n";
    // A burst past Qt's read size, with bytes the log leaves out.
    QByteArray burst;
    for (int i = 0; burst.size() < 3000; ++i)
        burst += "line " + QByteArray::number(i) + " \x01of the burst\x09\r\n";
    QVERIFY(board.send(answer + burst));
    // replace() changes its array in place, so a copy of the burst is stripped. The log is
    // expected to drop both \x01 and the tab.
    expected += copied(answer + QByteArray(burst).replace('\x01', "").replace('\x09', ""));
    QCOMPARE(m_x.copyText(window, origin + ReceiveLog, expected, 30000), expected);

    QVERIFY(m_x.focus(window));
    m_x.keys(QStringLiteral("alt+f e"));
    QCOMPARE(board.readWire(5, 30000), QByteArray("T0000"));
    QVERIFY(m_x.waitForNoWindow(title, WineMs));
    // A program started through "start" has left it already.
    QVERIFY(console.state() == QProcess::NotRunning || console.waitForFinished(WineMs));
    QCOMPARE(console.exitCode(), 0);
    QCOMPARE(board.readWire(0, 300), QByteArray());
}

// The X server is made before the WineDesktop that keeps a reference to it, so `wine` must be
// reset before `x`. When a step fails, the pointers of later steps stay as they were, and the
// caller must check for the failure before using them.
void setUpZipDesktop(const QString& zip, const QTemporaryDir& folder, std::unique_ptr<XServer>* x,
                     std::unique_ptr<WineDesktop>* wine, QString* exe) {
    QVERIFY2(QFileInfo::exists(zip), "no zip: scripts/windows.sh build makes it");
    *x = std::make_unique<XServer>();
    QVERIFY2((*x)->isRunning(), "Xvfb did not start");
    QVERIFY(folder.isValid());
    *exe = WineDesktop::unpackZip(zip, folder.path());
    QVERIFY2(!exe->isEmpty(), "the zip does not hold one folder with quindrel.exe");
    *wine = std::make_unique<WineDesktop>(**x);
    QVERIFY2((*wine)->isReady(), "wineboot failed");
}

}  // namespace quindrel::e2e
