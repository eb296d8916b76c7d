#include "desktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

namespace quindrel::e2e {

namespace {

void settle(int ms) {
    QDeadlineTimer until(ms);
    while (!until.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
}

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
        settle(50);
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

void XServer::click(QPoint screen) const {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()),
         QStringLiteral("click"), QStringLiteral("1")});
    settle(120);
}

void XServer::keys(const QString& names) const {
    for (const QString& key : names.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
        settle(120);
    }
}

void XServer::type(const QString& text) const {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    settle(150);
}

void XServer::focus(const QString& window) const {
    // No window manager hands the focus back after a dialog; give it.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    settle(100);
}

Console::Console(const XServer& x, const QString& workDir) : m_x(x) {
    m_process.setProgram(QStringLiteral(QUINDREL_BINARY));
    m_process.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

Console::~Console() {
    if (isRunning()) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) m_process.kill();
        m_process.waitForFinished(1000);
    }
}

bool Console::start() {
    m_process.start();
    if (!m_process.waitForStarted(5000)) return false;
    m_window = m_x.findWindow(QStringLiteral("Quindrel 1.0"), 10000);
    settle(300);  // the first activation and the first paint
    return !m_window.isEmpty();
}

bool Console::waitForExit(int ms) {
    QDeadlineTimer deadline(ms);
    while (isRunning() && !deadline.hasExpired()) {
        m_process.waitForFinished(50);
        QCoreApplication::processEvents();
    }
    return !isRunning();
}

void Console::keys(const QString& names) const {
    m_x.focus(m_window);
    m_x.keys(names);
}

void Console::type(const QString& text) const {
    m_x.focus(m_window);
    m_x.type(text);
}

QString Console::copyText(QPoint client) const {
    click(client);
    m_x.keys(QStringLiteral("ctrl+a ctrl+c"));
    return m_x.clipboard();
}

QRgb Console::pixel(QPoint client) const {
    const QPoint at = ClientOrigin + client;
    return m_x.screenshot().pixel(at);
}

QImage Console::grab() const {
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
    return m_x.screenshot().copy(frame);
}

}  // namespace quindrel::e2e
