#include "desktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

namespace quindrel::e2e {

namespace {

// Lets the test's own event loop run for a moment between two looks.
void pause() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(20);
}

// The loads' left edges in the client area, from the window's layout.
constexpr int LoadLeft[16] = {20, 72, 124, 176, 228, 280, 332, 384,
                              20, 72, 124, 176, 228, 280, 332, 388};

}  // namespace

XServer::XServer() {
    // Xvfb picks a free display and writes its number to the given descriptor.
    m_xvfb.setProgram(QStringLiteral("Xvfb"));
    m_xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1024x768x24"), QStringLiteral("-dpi"),
                         QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    m_xvfb.start();
    if (!m_xvfb.waitForStarted(5000)) return;
    QByteArray out;
    QDeadlineTimer deadline(10000);
    while (!out.contains('\n') && !deadline.hasExpired() && m_xvfb.state() == QProcess::Running) {
        m_xvfb.waitForReadyRead(100);
        out += m_xvfb.readAllStandardOutput();
    }
    if (out.contains('\n')) m_display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
}

XServer::~XServer() {
    m_xvfb.terminate();
    if (!m_xvfb.waitForFinished(3000)) m_xvfb.kill();
}

void XServer::kill() {
    m_xvfb.kill();
    m_xvfb.waitForFinished(3000);
}

QByteArray XServer::run(const QString& program, const QStringList& args, int* exitCode) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    // The console answers clipboard and selection requests from its event
    // loop in its own process; nothing here needs to run meanwhile.
    if (!p.waitForFinished(10000)) p.kill();
    if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

QString XServer::findWindow(const QString& title, int ms) const {
    QDeadlineTimer deadline(ms);
    do {
        const QByteArray ids = run(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)});
        if (!ids.trimmed().isEmpty()) return QString::fromLatin1(ids.trimmed().split('\n').first());
        pause();
    } while (!deadline.hasExpired());
    return {};
}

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

bool XServer::waitForPixel(QPoint screen, QRgb colour, int ms) const {
    QDeadlineTimer deadline(ms);
    do {
        if (screenshot().pixel(screen) == colour) return true;
        pause();
    } while (!deadline.hasExpired());
    return false;
}

bool XServer::waitForInk(const QRect& screen, int ms) const {
    QDeadlineTimer deadline(ms);
    do {
        const QImage shot = screenshot();
        for (int y = screen.top(); y <= screen.bottom(); ++y)
            for (int x = screen.left(); x <= screen.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 100) return true;
        pause();
    } while (!deadline.hasExpired());
    return false;
}

bool XServer::waitForNoWindow(const QString& title, int ms) const {
    QDeadlineTimer deadline(ms);
    do {
        if (findWindow(title, 0).isEmpty()) return true;
        pause();
    } while (!deadline.hasExpired());
    return false;
}

QString XServer::copyText(const QString& window, QPoint screen, const QString& expected,
                          int ms) const {
    QDeadlineTimer deadline(ms);
    QString seen;
    do {
        focus(window);
        click(screen);
        keys(QStringLiteral("ctrl+a ctrl+c"));
        seen = clipboard();
        if (seen == expected) break;
        pause();
    } while (!deadline.hasExpired());
    return seen;
}

// Input goes to the X server in order and the console takes it in that
// order, so nothing waits here: each step waits for what it can observe.
void XServer::click(QPoint screen) const {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()),
         QStringLiteral("click"), QStringLiteral("1")});
}

void XServer::keys(const QString& names) const {
    for (const QString& key : names.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
}

void XServer::type(const QString& text) const {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

void XServer::focus(const QString& window) const {
    // No window manager hands the focus back after a dialog; give it, and
    // wait until the server says it is there.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
}

RunningConsole::RunningConsole(const XServer& x, const QString& workDir, const QStringList& args)
    : m_x(x) {
    m_process.setProgram(QStringLiteral(QUINDREL_BINARY));
    m_process.setArguments(args);
    m_process.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

RunningConsole::~RunningConsole() {
    if (isRunning()) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) m_process.kill();
        m_process.waitForFinished(1000);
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

QByteArray RunningConsole::errors() {
    m_errors += m_process.readAllStandardError();
    return m_errors;
}

bool RunningConsole::start() {
    m_process.start();
    if (!m_process.waitForStarted(5000)) return false;
    m_window = m_x.findWindow(QStringLiteral("Quindrel 1.0"), 10000);
    return !m_window.isEmpty() && m_x.waitForPixel(ClientOrigin + indicator(1), qRgb(0, 0, 0));
}

bool RunningConsole::waitForExit(int ms) {
    QDeadlineTimer deadline(ms);
    while (isRunning() && !deadline.hasExpired()) {
        m_process.waitForFinished(50);
        QCoreApplication::processEvents();
    }
    return !isRunning();
}

void RunningConsole::keys(const QString& names) const {
    m_x.focus(m_window);
    m_x.keys(names);
}

void RunningConsole::type(const QString& text) const {
    m_x.focus(m_window);
    m_x.type(text);
}

QString RunningConsole::copyText(QPoint client, const QString& expected, int ms) const {
    return m_x.copyText(m_window, ClientOrigin + client, expected, ms);
}

QRgb RunningConsole::pixel(QPoint client) const {
    const QPoint at = ClientOrigin + client;
    return m_x.screenshot().pixel(at);
}

QPoint RunningConsole::indicator(int k) {
    return {12 + LoadLeft[k] + 5, 44 + (k < 8 ? 32 : 168) + 16};
}

QString RunningConsole::wrongIndicators(const QList<int>& on, int ms) const {
    QString wrong;
    QDeadlineTimer deadline(ms);
    do {
        wrong.clear();
        const QImage screen = m_x.screenshot();
        for (int k = 0; k < 16; ++k) {
            const QRgb seen = screen.pixel(ClientOrigin + indicator(k));
            if (seen != (on.contains(k) ? qRgb(255, 0, 0) : qRgb(0, 0, 0)))
                wrong += QStringLiteral(" indicator %1 is #%2")
                             .arg(k)
                             .arg(seen & 0xffffff, 6, 16, QLatin1Char('0'));
        }
    } while (!wrong.isEmpty() && !deadline.hasExpired());
    return wrong;
}

QImage RunningConsole::grab() const {
    QRect frame;
    for (const QByteArray& line :
         m_x.run(QStringLiteral("xdotool"),
                 {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), m_window})
             .split('\n')) {
        const QByteArray value = line.mid(line.indexOf('=') + 1);
        if (line.startsWith("X=")) frame.moveLeft(value.toInt());
        if (line.startsWith("Y=")) frame.moveTop(value.toInt());
        if (line.startsWith("WIDTH=")) frame.setWidth(value.toInt());
        if (line.startsWith("HEIGHT=")) frame.setHeight(value.toInt());
    }
    QImage last = m_x.screenshot().copy(frame);
    QDeadlineTimer deadline(3000);
    for (;;) {
        pause();
        QImage now = m_x.screenshot().copy(frame);
        if (now == last || deadline.hasExpired()) return now;
        last = std::move(now);
    }
}

Ran runToEnd(const QString& program, const QStringList& args, int ms) {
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

QList<QByteArray> consoleLines(const QByteArray& errors) {
    QList<QByteArray> ours;
    for (const QByteArray& line : errors.split('\n'))
        if (line.startsWith("quindrel:")) ours.append(line);
    return ours;
}

QPoint onButton(int k) { return {12 + LoadLeft[k] + 16, 44 + (k < 8 ? 80 : 216) + 12}; }

}  // namespace quindrel::e2e
