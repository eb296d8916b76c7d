#include "app/program.h"

#include "about/form2.h"
#include "app/startup.h"
#include "app/stoprequest.h"
#include "controller/console.h"
#include "controller/notices.h"
#include "controller/sessionlog.h"
#include "look/fonts.h"
#include "look/icon.h"
#ifdef QUINDREL_MQTT
#include "mqtt/mqttbridge.h"
#endif
#ifdef QUINDREL_SCRIPTING
#include "scripting/scriptingservice.h"
#endif
#include "serial/qtserialdevice.h"
#include "serial/serialcontrol.h"
#include "settings/settingsfile.h"
#include "settings/storage.h"
#include "window/accessibility.h"
#include "window/form1.h"
#include "window/messageboxsink.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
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

Program::Program(Start start)
    // The settings file lies in the directory the program was started from.
    : m_storage(std::make_unique<FileStorage>(QStringLiteral("Setting.ini"))),
      m_settings(std::make_unique<SettingsFile>(*m_storage)),
      m_port(std::make_unique<SerialControl>(std::make_unique<QtSerialDevice>())),
      m_messages(std::make_unique<MessageBoxSink>()),
      m_console(std::make_unique<Console>(*m_port, *m_messages, m_settings.get())) {
    installFontSubstitutions();
    // The launcher's entry, so that a dock matches the window to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quindrel.Quindrel"));
    // Before any widget: naming one makes its accessible interface at once.
    installAccessibility();
    QApplication::setWindowIcon(programIcon());
    // The program ends on its own rule, not on Qt's idea of the last window.
    QApplication::setQuitOnLastWindowClosed(false);

    m_form1 = std::make_unique<Form1>(*m_console);
    m_form1->setLoadNames(start.names);
    m_messages->setWindow(m_form1.get());
    m_form1->setWarnings(*m_messages,
                         QDir::toNativeSeparators(QFileInfo(m_storage->path()).absoluteFilePath()));
    if (start.options.logLimitBytes > 0) m_form1->setReceiveLogLimit(start.options.logLimitBytes);
    m_console->setReconnect(start.options.reconnect);
    m_console->setInterlocks(start.names.interlocks());
    // Start-up: the settings file fills the port and the fields, and the
    // result is applied to the port and the summary.
    m_console->startUp();

    // The receive poll. While the line is quiet it rests: the serial layer
    // waits for the first byte on a thread of its own and wakes it, and the
    // next tick, 10 ms on, takes the byte.
    m_poll.setObjectName(QStringLiteral("Timer1"));
    m_poll.setInterval(10);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        m_console->poll();
        if (m_port->pollMayRest()) m_poll.stop();
    });
    m_port->setPollWake([this] {
        if (!m_pollEnded) m_poll.start();
    });
    m_poll.start();

    if (start.logFile) {
        m_log = std::make_unique<SessionLog>(std::move(start.logFile), start.options.logPath);
        m_log->attach(*m_console);
        m_log->setLoadNames(start.names);
    }
    // The close could not switch the board off, or save: said on standard
    // error as well as in the window, for the desktop session's log.
    connect(m_console.get(), &Console::allOffUndelivered, this,
            [](const QString& device, CommError, const QString& port, const QString& reason) {
                std::fprintf(stderr,
                             "quindrel: the all-off frame could not reach %s: %s; the board may "
                             "still have loads on\n",
                             qPrintable(portAndDevice(port, device)), qPrintable(reason));
            });
    // A lost port back after another program held it, or after long: every load off.
    connect(m_console.get(), &Console::reconnectedAllOff, this,
            [](const QString& port, const QString& device, const QString& reason) {
                std::fprintf(stderr, "quindrel: %s is back and every load is off: %s\n",
                             qPrintable(portAndDevice(port, device)), qPrintable(reason));
            });
    connect(m_console.get(), &Console::settingsNotSaved, this, [](const QString& reason) {
        std::fprintf(stderr, "quindrel: Setting.ini not saved: %s\n", qPrintable(reason));
    });
    // A refused Connect's cause, beside its warning in the window.
    connect(m_console.get(), &Console::connectFailed, this,
            [](const QString& port, const QString& device, const QString& cause) {
                std::fprintf(stderr, "quindrel: %s\n",
                             qPrintable(connectFailureText(port, device, cause)));
            });
#ifdef QUINDREL_SCRIPTING
    // Scripts reach the same console: over the session bus, when there is
    // one, or over the user's named pipes.
    QString note;
    m_service = ScriptingService::offer(*m_console, &note);
    if (!note.isEmpty()) std::fprintf(stderr, "quindrel: %s\n", qPrintable(note));
#endif
#ifdef QUINDREL_MQTT
    // The loads on an MQTT broker, in the background: a broker that is down
    // or goes away holds neither the window nor the line.
    if (start.options.mqtt) {
        m_mqtt = std::make_unique<MqttBridge>(*m_console, start.names, *start.options.mqtt);
        if (m_log)
            connect(m_mqtt.get(), &MqttBridge::logged, m_log.get(),
                    [log = m_log.get()](const QByteArray& text) { log->record("mqtt", text); });
        for (const auto signal :
             {&MqttBridge::trouble, &MqttBridge::nameTaken, &MqttBridge::failsafeFired})
            connect(m_mqtt.get(), signal, this, [](const QString& text) {
                std::fprintf(stderr, "quindrel: %s\n", qPrintable(text));
            });
        // The console has left the broker for good: the operator must know
        // that Home Assistant does not reach this board.
        connect(m_mqtt.get(), &MqttBridge::nameTaken, this, [this](const QString& text) {
            const Message notice = mqttNameTakenNotice(text);
            m_messages->warning(notice.title, notice.text);
        });
        // The panel went off by itself.
        connect(m_mqtt.get(), &MqttBridge::failsafeFired, this, [this](const QString& text) {
            const Message notice = failsafeNotice(text);
            m_messages->warning(notice.title, notice.text);
        });
        m_mqtt->start();
    }
#endif
    wireEnd();
}

void Program::wireEnd() {
    // The program ends when the main window has closed and no About dialog
    // or warning of the close is open; the last of them ends it when it
    // closes. Once the main window has closed nothing may open the port or
    // switch a load: no script reaches the console any more.
    connect(m_form1.get(), &Form1::closed, this, [this] {
        m_pollEnded = true;
        m_poll.stop();
#ifdef QUINDREL_SCRIPTING
        if (m_service) m_service->withdraw();
#endif
#ifdef QUINDREL_MQTT
        // After the all-off frame: every load OFF, offline, goodbye.
        if (m_mqtt) m_mqtt->close();
#endif
        if (Form2* about = m_form1->aboutDialog())
            connect(about, &QObject::destroyed, this, &Program::endWhenAlone,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    });
    connect(m_form1.get(), &Form1::closed, this, &Program::endWhenAlone, Qt::QueuedConnection);
    connect(m_messages.get(), &MessageBoxSink::warningsClosed, this, &Program::endWhenAlone,
            Qt::QueuedConnection);

    // Asked to stop by the system: the main window's close sequence runs as
    // for the close box, and an open About dialog goes too.
    auto* stop = new StopRequest(this);
    installCrashAllOff();
    connect(stop, &StopRequest::requested, this, &Program::endUnattended);
    // The desktop's session manager ending the login, and anything else that
    // ends the event loop first: the close sequence runs before the end.
    connect(qApp, &QGuiApplication::commitDataRequest, this, &Program::endUnattended);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_form1->closeUnattended(); });
    // The display going away: Qt's X11 platform calls exit() at once, past
    // every window. The exit still writes the all-off frame, drains it,
    // saves the settings and closes the port.
    g_running = this;
    static const bool registered = std::atexit(&quindrel::closeAtExit) == 0;
    Q_UNUSED(registered);
}

void Program::endWhenAlone() {
    if (m_form1->hasClosed() && !m_form1->aboutDialog() && !m_messages->warningsOpen())
        QApplication::quit();
}

void Program::endUnattended() {
    m_form1->closeUnattended();
    if (Form2* about = m_form1->aboutDialog()) about->close();
    m_messages->closeWarnings();
}

Program::~Program() {
    g_running = nullptr;
    // The port closes after the timer has gone.
    m_port->setPollWake({});
}

void Program::closeAtExit() {
    g_running = nullptr;
    // Nothing but the console, the port and the file is used: the window
    // may be gone with its display.
    m_console->shutDown();
#ifdef QUINDREL_MQTT
    if (m_mqtt) m_mqtt->close();
#endif
    // What the close sequence sent goes to disk before the process ends,
    // after the all-off frame and for a bounded time.
    if (m_log) m_log->close();
}

int Program::run() {
    m_form1->show();
    // Ask for the focus: without a window manager (a bare X server) nobody
    // else gives it, and the first activation would never come.
    m_form1->activateWindow();
    return QApplication::exec();
}

}  // namespace quindrel
