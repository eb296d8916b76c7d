#include "app/program.h"

#include "about/form2.h"
#include "app/options.h"
#include "controller/sessionlog.h"
#include "core/stoprequest.h"
#include "look/fonts.h"
#include "look/icon.h"
#ifdef QUINDREL_SCRIPTING
#include "scripting/consoleservice.h"
#endif
#include "serial/qtserialdevice.h"
#include "settings/storage.h"
#include "window/form1.h"
#include "window/receivelog.h"
#include "window/terminalpage.h"

#include "controller/console.h"

#include <QApplication>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>

namespace quindrel {

namespace {

// The program whose close sequence an exit() must still run.
Program* g_running = nullptr;

void closeAtExit() {
    if (g_running) g_running->closeAtExit();
}

}  // namespace

Program::Program(const Options& options) {
    installFontSubstitutions();
    QApplication::setWindowIcon(programIcon());
    // The program ends on its own rule, not on Qt's idea of the last window.
    QApplication::setQuitOnLastWindowClosed(false);
    // The settings file lies in the directory the program was started from.
    m_form1 = std::make_unique<Form1>(std::make_unique<QtSerialDevice>(), nullptr,
                                      std::make_unique<FileStorage>(QStringLiteral("Setting.ini")));
    if (options.logLimitBytes > 0)
        m_form1->terminalPage()->receiveLog()->setLimit(options.logLimitBytes);
    if (!options.logPath.isEmpty()) {
        QString error;
        m_log = SessionLog::open(options.logPath, &error);
        if (m_log)
            m_log->attach(m_form1->console());
        else
            std::fprintf(stderr, "quindrel: cannot write the session log %s: %s\n",
                         qPrintable(options.logPath), qPrintable(error));
    }
#ifdef QUINDREL_SCRIPTING
    // Scripts reach the same console over the session bus, when there is one.
    m_service = std::make_unique<ConsoleService>(m_form1->console());
    if (sessionBusConfigured() && m_service->registerOn(QDBusConnection::sessionBus()) ==
                                      ConsoleService::Registration::NameTaken)
        std::fprintf(stderr,
                     "quindrel: another console holds %s on the session bus; this one runs "
                     "without scripting\n",
                     ServiceName);
#endif

    // The program ends when the main window has closed and no About dialog
    // is open; an open one ends it when it closes.
    connect(
        m_form1.get(), &Form1::closed, this,
        [this] {
            if (Form2* about = m_form1->aboutDialog())
                connect(about, &QObject::destroyed, this, [] { QApplication::quit(); });
            else
                QApplication::quit();
        },
        Qt::QueuedConnection);

    // Asked to stop by the system: the main window's close sequence runs as
    // for the close box, and an open About dialog goes too.
    auto* stop = new StopRequest(this);
    connect(stop, &StopRequest::requested, this, [this] {
        m_form1->close();
        if (Form2* about = m_form1->aboutDialog()) about->close();
    });
    // The desktop's session manager ending the login, and anything else that
    // ends the event loop first: the close sequence runs before the end.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { m_form1->close(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_form1->close(); });
    // The display going away: Qt's X11 platform calls exit() at once, past
    // every window. The exit still writes the all-off frame, drains it,
    // saves the settings and closes the port.
    g_running = this;
    static const bool registered = std::atexit(&quindrel::closeAtExit) == 0;
    Q_UNUSED(registered);
}

Program::~Program() {
    g_running = nullptr;
#ifdef QUINDREL_SCRIPTING
    // The service goes before the console it calls.
    m_service.reset();
#endif
}

void Program::closeAtExit() {
    g_running = nullptr;
    if (m_form1) m_form1->console().shutDownAtExit();
    // What the close sequence sent is on disk before the process ends.
    if (m_log) m_log->flush();
}

int Program::run() {
    m_form1->show();
    // Ask for the focus: without a window manager (a bare X server) nobody
    // else gives it, and the first activation would never come.
    m_form1->activateWindow();
    return QApplication::exec();
}

}  // namespace quindrel
