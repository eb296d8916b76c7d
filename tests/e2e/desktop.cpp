/*
 * Runs a console as a user would meet it, on an X display and, where wanted, a session bus that
 * belong to the test alone. The display and bus objects start their servers, read the number or
 * address these print, and hand it on through the environment. The console object starts the
 * program under that environment, finds its window, and turns client positions into screen
 * positions for the display object. Input and looks go through short-lived helper programs, each
 * run to its end before the next. Since the console works in its own process, results are polled
 * for until a deadline. A bus must exist before the console object is made, because the
 * environment is copied then.
 */
#include "desktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

namespace quindrel::e2e {

namespace {

// Lets the test's own event loop run for a moment between two looks.
void pause() {
    // Handles at most about 5 ms of pending events, then sleeps, so a polling loop makes fewer
    // than 50 looks a second.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(20);
}

// The loads' left edges in the client area, from the window's layout.
constexpr int LoadLeft[16] = {20, 72, 124, 176, 228, 280, 332, 384,
                              20, 72, 124, 176, 228, 280, 332, 388};

// A console on the login's session bus would meet the user's own console
// and another test's, and say so; libdbus finds that bus by its address or
// by the socket in the runtime folder. Without a runtime folder Qt makes
// one in /tmp that outlives the run.
void leaveTheLoginSession() {
    // Made at the first call and kept until the program ends, so every server and console started
    // by this process shares one runtime folder.
    static QTemporaryDir runtime;
    // The initialiser of a static runs once. A display made after a session bus therefore leaves
    // alone the bus address that the bus has put into the environment.
    static const bool left = [] {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        return true;
    }();
    (void)left;
}

}  // namespace

XServer::XServer() {
    // Must come before the server starts: a child takes its environment as it is at that moment.
    leaveTheLoginSession();
    // Xvfb picks a free display and writes its number to the given
    // descriptor once it accepts connections. -noreset: by default the
    // server resets whenever its last client leaves, and the reset drops a
    // client whose connection is still being set up; a console starting as
    // an xdotool or the previous console went away was refused the display.
    // -r: no auto-repeat, so a key stays one key however late xdotool gets
    // to its release on a busy machine.
    m_xvfb.setProgram(QStringLiteral("Xvfb"));
    // Descriptor 1 is the server's standard output, which the loop below reads for the display
    // number.
    m_xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-noreset"), QStringLiteral("-r"),
                         QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1024x768x24"), QStringLiteral("-dpi"),
                         QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // Keeps the server's messages out of the output that is read as the display number.
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    m_xvfb.start();
    if (!m_xvfb.waitForStarted(Patience)) {
        qWarning("Xvfb did not start: %s", qPrintable(m_xvfb.errorString()));
        return;
    }
    QByteArray out;
    QDeadlineTimer deadline(Patience);
    // The number may arrive in pieces, so only the line end shows that it is whole: "99" and then
    // a newline gives the display ":99". Waiting in steps of 100 ms lets the loop notice a server
    // that has ended.
    while (!out.contains('\n') && !deadline.hasExpired() && m_xvfb.state() == QProcess::Running) {
        m_xvfb.waitForReadyRead(100);
        out += m_xvfb.readAllStandardOutput();
    }
    if (out.contains('\n'))
        m_display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    else
        qWarning("Xvfb gave no display number within %d ms: %s", Patience,
                 m_xvfb.readAllStandardError().constData());
}

// Asks the server to end and uses force only after the full wait. The last wait collects a killed
// process and returns at once for one that has already ended.
XServer::~XServer() {
    m_xvfb.terminate();
    if (!m_xvfb.waitForFinished(Patience)) m_xvfb.kill();
    m_xvfb.waitForFinished(Patience);
}

// Takes the display away without an orderly end, while clients may still be connected. The
// display's number stays set, so helpers run later fail to connect.
void XServer::kill() {
    m_xvfb.kill();
    m_xvfb.waitForFinished(Patience);
}

// Runs one helper on this display and blocks until it ends, returning its standard output. The
// exit code is -1 for a helper that crashed or had to be killed; whatever it printed before that
// is still returned.
QByteArray XServer::run(const QString& program, const QStringList& args, int* exitCode) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    // The console answers clipboard and selection requests from its event
    // loop in its own process; nothing here needs to run meanwhile.
    if (!p.waitForFinished(Patience)) {
        qWarning("%s %s did not end within %d ms", qPrintable(program),
                 qPrintable(args.join(QLatin1Char(' '))), Patience);
        p.kill();
        p.waitForFinished(Patience);
    }
    if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// Returns the first matching window's id, or an empty string. The title is put into a regular
// expression anchored at both ends, so characters such as '.' keep their special meaning.
QString XServer::findWindow(const QString& title, int ms, qint64 pid) const {
    QStringList search{QStringLiteral("search"), QStringLiteral("--onlyvisible")};
    // Without --all, xdotool accepts a window that meets any one condition, and another process's
    // window with the same title would do.
    if (pid > 0)
        search << QStringLiteral("--all") << QStringLiteral("--pid") << QString::number(pid);
    search << QStringLiteral("--name") << QStringLiteral("^%1$").arg(title);
    QDeadlineTimer deadline(ms);
    do {
        const QByteArray ids = run(QStringLiteral("xdotool"), search);
        if (!ids.trimmed().isEmpty()) return QString::fromLatin1(ids.trimmed().split('\n').first());
        // With 0 ms there is a single look and no warning, for callers that run their own polling
        // loop and expect misses.
        if (ms == 0) return {};
        pause();
    } while (!deadline.hasExpired());
    qWarning("no window titled \"%s\" was shown within %d ms", qPrintable(title), ms);
    return {};
}

// Reads the KEY=value lines in whatever order they come: the moves keep the size and the size
// setters keep the corner. X=100, Y=50, WIDTH=300 and HEIGHT=200 give a 300x200 rectangle at
// (100,50); no output leaves it empty.
QRect XServer::geometry(const QString& window) const {
    QRect frame;
    for (const QByteArray& line :
         run(QStringLiteral("xdotool"),
             {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
             .split('\n')) {
        const QByteArray value = line.mid(line.indexOf('=') + 1);
        if (line.startsWith("X=")) frame.moveLeft(value.toInt());
        if (line.startsWith("Y=")) frame.moveTop(value.toInt());
        if (line.startsWith("WIDTH=")) frame.setWidth(value.toInt());
        if (line.startsWith("HEIGHT=")) frame.setHeight(value.toInt());
    }
    return frame;
}

// The whole screen as a PNG from the helper's standard output, so pixel positions in the image are
// screen positions. The image is null if nothing usable came back.
QImage XServer::screenshot() const {
    return QImage::fromData(
        run(QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}),
        "PNG");
}

QString XServer::clipboard() const {
    return QString::fromLatin1(
        run(QStringLiteral("xclip"),
            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}));
}

// Does not use run(), since xclip leaves a process behind that serves the selection after the
// started one has ended. True means the text was handed over and xclip ended with 0.
bool XServer::setClipboard(const QByteArray& text) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    // What stays to serve the selection holds no pipe of ours.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("xclip"),
            {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!p.waitForStarted(Patience)) return false;
    p.write(text);
    // xclip reads to the end of its input before it takes the selection, so without this it would
    // wait until the timeout.
    p.closeWriteChannel();
    return p.waitForFinished(Patience) && p.exitCode() == 0;
}

// The comparison is exact and includes alpha, so the colour must be opaque. The warning prints
// only the low 24 bits. At least one look is made, even with 0 ms.
bool XServer::waitForPixel(QPoint screen, QRgb colour, int ms) const {
    QDeadlineTimer deadline(ms);
    QRgb seen = 0;
    do {
        seen = screenshot().pixel(screen);
        if (seen == colour) return true;
        pause();
    } while (!deadline.hasExpired());
    qWarning("the pixel at %d,%d was #%06x, not #%06x, after %d ms", screen.x(), screen.y(),
             seen & 0xffffff, colour & 0xffffff, ms);
    return false;
}

// Ink is any pixel with a grey value under 100. Pure red counts too: qGray weighs it as 255 * 11 /
// 32 = 87. The rectangle's right and bottom edges are part of the search.
bool XServer::waitForInk(const QRect& screen, int ms) const {
    QDeadlineTimer deadline(ms);
    do {
        const QImage shot = screenshot();
        for (int y = screen.top(); y <= screen.bottom(); ++y)
            for (int x = screen.left(); x <= screen.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 100) return true;
        pause();
    } while (!deadline.hasExpired());
    qWarning("nothing was drawn in %d,%d %dx%d within %d ms", screen.x(), screen.y(),
             screen.width(), screen.height(), ms);
    return false;
}

// Searches by title alone, so a window of any process on this display keeps it waiting.
bool XServer::waitForNoWindow(const QString& title, int ms) const {
    QDeadlineTimer deadline(ms);
    do {
        if (findWindow(title, 0).isEmpty()) return true;
        pause();
    } while (!deadline.hasExpired());
    qWarning("the window titled \"%s\" was still shown after %d ms", qPrintable(title), ms);
    return false;
}

// Success takes the whole of ms, since only the passing of time shows that no window came; a
// window seen at any look fails at once.
bool XServer::noWindowFor(const QString& title, int ms) const {
    QDeadlineTimer deadline(ms);
    do {
        if (!findWindow(title, 0).isEmpty()) return false;
        pause();
    } while (!deadline.hasExpired());
    return true;
}

// Reads a text box by selecting and copying its content. The clipboard may still hold an earlier
// text when it is read, so the whole round is repeated until the expected text appears. The last
// text read is returned either way, for the caller to compare.
QString XServer::copyText(const QString& window, QPoint screen, const QString& expected,
                          int ms) const {
    QDeadlineTimer deadline(ms);
    QString seen;
    do {
        if (focus(window)) {
            click(screen);
            keys(QStringLiteral("ctrl+a ctrl+c"));
            seen = clipboard();
            if (seen == expected) break;
        }
        pause();
    } while (!deadline.hasExpired());
    if (seen != expected)
        qWarning("the box at %d,%d read \"%s\", not \"%s\", after %d ms", screen.x(), screen.y(),
                 qPrintable(seen), qPrintable(expected), ms);
    return seen;
}

QString XServer::messageText(const QString& box, const QString& part, int ms) const {
    // The text's first line, right of the icon.
    const QRect frame = geometry(box);
    // For a box at (300,200) that is 400 wide this is (500,224). The place is worked out once, so
    // the box must stay where it is during the loop.
    const QPoint text = frame.topLeft() + QPoint(frame.width() / 2, 24);
    QDeadlineTimer deadline(ms);
    QString seen;
    do {
        if (focus(box)) {
            click(text);
            keys(QStringLiteral("ctrl+a ctrl+c"));
            seen = clipboard();
            if (seen.contains(part)) return seen;
        }
        pause();
    } while (!deadline.hasExpired());
    qWarning("the message box read \"%s\", without \"%s\", after %d ms", qPrintable(seen),
             qPrintable(part), ms);
    return seen;
}

// Input goes to the X server in order and the console takes it in that
// order, so nothing waits here: each step waits for what it can observe.
void XServer::click(QPoint screen) const {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()),
         QStringLiteral("click"), QStringLiteral("1")});
}

// Names are separated by spaces and sent one by one: "ctrl+a ctrl+c" is two runs of xdotool, the
// second starting after the first has ended.
void XServer::keys(const QString& names) const {
    for (const QString& key : names.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
}

// The 30 ms between keys count towards the time run() allows, so a text too long for it would be
// cut off; pasteCommand() avoids this by going through the clipboard.
void XServer::type(const QString& text) const {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

bool XServer::focus(const QString& window) const {
    // No window manager hands the focus back after a dialog; give it, and
    // wait until the server says it is there (windowfocus --sync gives up
    // quietly). The console's toolkit takes the focus change from the
    // server before any key sent after it, so the window is active for them.
    QDeadlineTimer deadline(Patience);
    QString focused;
    for (;;) {
        // With -f xdotool names the very window that has the focus, not a parent it takes for the
        // top-level one, so the id can be compared directly.
        focused = QString::fromLatin1(
            run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("-f")})
                .trimmed());
        if (focused == window) return true;
        // Tested after the look, so that each request for the focus is followed by one more look
        // before giving up.
        if (deadline.hasExpired()) break;
        run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), window});
        pause();
    }
    qWarning("window %s did not get the focus within %d ms (%s has it)", qPrintable(window),
             Patience, qPrintable(focused));
    return false;
}

// Starts a private bus and puts its address into this process's own environment, from which
// consoles made later copy it. A console object made earlier does not get it.
SessionBus::SessionBus() {
    leaveTheLoginSession();
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // Without --nofork the daemon could detach itself, and the process held here would no longer
    // be the one to kill.
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    m_daemon.start();
    if (!m_daemon.waitForStarted(Patience)) {
        qWarning("dbus-daemon did not start: %s", qPrintable(m_daemon.errorString()));
        return;
    }
    QByteArray out;
    QDeadlineTimer deadline(Patience);
    while (!out.contains('\n') && !deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
        m_daemon.waitForReadyRead(100);
        out += m_daemon.readAllStandardOutput();
    }
    m_address = out.trimmed();
    if (!m_address.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    else
        qWarning("dbus-daemon gave no address within %d ms", Patience);
}

SessionBus::~SessionBus() {
    // A console made after this must not be given the address of a bus that has gone.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    m_daemon.kill();
    m_daemon.waitForFinished(Patience);
}

// Only prepares the process. The environment is copied here, so later changes to the test's own
// environment do not reach the console; setEnv() and unsetEnv() do, if called before the start.
RunningConsole::RunningConsole(const XServer& x, const QString& workDir, const QStringList& args)
    : m_x(x) {
    m_process.setProgram(QStringLiteral(QUINDREL_BINARY));
    m_process.setArguments(args);
    m_process.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    // A test run may itself use another platform plugin, such as offscreen; passed on, it would
    // keep the console's window off the X display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

RunningConsole::~RunningConsole() {
    if (isRunning()) {
        m_process.terminate();
        if (!m_process.waitForFinished(Patience)) m_process.kill();
        m_process.waitForFinished(Patience);
    }
}

void RunningConsole::setEnv(const QString& name, const QString& value) {
    QProcessEnvironment env = m_process.processEnvironment();
    env.insert(name, value);
    m_process.setProcessEnvironment(env);
}

void RunningConsole::unsetEnv(const QString& name) {
    QProcessEnvironment env = m_process.processEnvironment();
    env.remove(name);
    m_process.setProcessEnvironment(env);
}

// Reading empties the process's buffer, so the pieces are gathered and each call returns
// everything read so far.
QByteArray RunningConsole::errors() {
    m_errors += m_process.readAllStandardError();
    return m_errors;
}

// A window can be shown before its content is painted. An indicator in its unlit colour tells that
// painting has reached the loads.
bool RunningConsole::start() {
    return startShown() && m_x.waitForPixel(ClientOrigin + indicator(1), Black);
}

bool RunningConsole::startShown() {
    m_process.start();
    if (!m_process.waitForStarted(Patience)) {
        qWarning("the console did not start: %s", qPrintable(m_process.errorString()));
        return false;
    }
    QDeadlineTimer deadline(Patience);
    while (m_window.isEmpty()) {
        // One that ends early has said why on the test's output.
        if (!isRunning()) {
            qWarning("the console ended (status %d) before its window was shown", exitCode());
            return false;
        }
        if (deadline.hasExpired()) {
            qWarning("the console's window was not shown within %d ms", Patience);
            return false;
        }
        // One look without waiting, so that the loop also notices a console that has ended. The
        // process id keeps out the window of another console with the same title.
        m_window = m_x.findWindow(QStringLiteral("Quindrel 1.0"), 0, pid());
        if (m_window.isEmpty()) pause();
    }
    return true;
}

// Waits in slices of 50 ms and handles events between them, so that whatever the test serves from
// its own event loop is not held up while the console closes.
bool RunningConsole::waitForExit(int ms) {
    QDeadlineTimer deadline(ms);
    while (isRunning() && !deadline.hasExpired()) {
        m_process.waitForFinished(50);
        QCoreApplication::processEvents();
    }
    if (isRunning()) qWarning("the console was still running after %d ms", ms);
    return !isRunning();
}

// Ctrl+A makes the paste replace what the box held. True means that the keys were sent, not that
// the command was accepted.
bool RunningConsole::pasteCommand(const QByteArray& text) const {
    if (!m_x.setClipboard(text)) return false;
    click(tab(1));
    click(CommandBox);
    return keys(QStringLiteral("ctrl+a ctrl+v Return"));
}

// Counts upwards until the size is reached, so the result may be a little longer than asked: 5
// bytes give "0 1 2 ", which is 6. As no number occurs twice, a lost or repeated stretch can be
// seen.
QByteArray longCommand(qsizetype bytes) {
    QByteArray command;
    for (int i = 0; command.size() < bytes; ++i) command += QByteArray::number(i) + ' ';
    return command;
}

// Keys go to whichever window has the focus, so nothing is sent, and false returned, when the
// console cannot get it.
bool RunningConsole::keys(const QString& names) const {
    if (!m_x.focus(m_window)) return false;
    m_x.keys(names);
    return true;
}

bool RunningConsole::type(const QString& text) const {
    if (!m_x.focus(m_window)) return false;
    m_x.type(text);
    return true;
}

QString RunningConsole::copyText(QPoint client, const QString& expected, int ms) const {
    return m_x.copyText(m_window, ClientOrigin + client, expected, ms);
}

QRgb RunningConsole::pixel(QPoint client) const {
    const QPoint at = ClientOrigin + client;
    return m_x.screenshot().pixel(at);
}

// A point inside load k's indicator, in client coordinates; k must be 0 to 15, with 8 and up in
// the lower row. Indicator 1 is at (12+72+5, 44+32+16) = (89,92), indicator 15 at (405,228).
QPoint RunningConsole::indicator(int k) {
    return {12 + LoadLeft[k] + 5, 44 + (k < 8 ? 32 : 168) + 16};
}

// Empty when exactly the loads in `on` are red and the others black; otherwise the differences at
// the last look. All 16 are read from one screenshot, so they belong to the same moment.
QString RunningConsole::wrongIndicators(const QList<int>& on, int ms) const {
    QString wrong;
    QDeadlineTimer deadline(ms);
    do {
        wrong.clear();
        const QImage screen = m_x.screenshot();
        for (int k = 0; k < 16; ++k) {
            const QRgb seen = screen.pixel(ClientOrigin + indicator(k));
            if (seen != (on.contains(k) ? Red : Black))
                wrong += QStringLiteral(" indicator %1 is #%2")
                             .arg(k)
                             .arg(seen & 0xffffff, 6, 16, QLatin1Char('0'));
        }
        if (!wrong.isEmpty()) pause();
    } while (!wrong.isEmpty() && !deadline.hasExpired());
    return wrong;
}

// Waits for the picture to settle: two looks in a row must be equal. One that is still changing
// after 3 seconds is returned as it then is.
QImage RunningConsole::grab() const {
    const QRect frame = m_x.geometry(m_window);
    QImage last = m_x.screenshot().copy(frame);
    QDeadlineTimer deadline(3000);
    for (;;) {
        pause();
        QImage now = m_x.screenshot().copy(frame);
        if (now == last || deadline.hasExpired()) return now;
        last = std::move(now);
    }
}

// Each of the three waits gets the full ms, so the call may take about three times as long.
bool RunningConsole::startWithin(int ms) {
    m_process.start();
    if (!m_process.waitForStarted(ms)) return false;
    m_window = m_x.findWindow(QStringLiteral("Quindrel 1.0"), ms, pid());
    return !m_window.isEmpty() && m_x.waitForPixel(ClientOrigin + indicator(1), Black, ms);
}

// Keeps the console's own messages and drops other lines, such as those its libraries print to the
// same stream.
QList<QByteArray> consoleLines(const QByteArray& errors) {
    QList<QByteArray> ours;
    for (const QByteArray& line : errors.split('\n'))
        if (line.startsWith("quindrel:")) ours.append(line);
    return ours;
}

// A point on load k's button, in client coordinates, with k from 0 to 15. Button 0 is at
// (12+20+16, 44+80+12) = (48,136) and button 8 at (48,272).
QPoint onButton(int k) { return {12 + LoadLeft[k] + 16, 44 + (k < 8 ? 80 : 216) + 12}; }

}  // namespace quindrel::e2e
