#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

namespace quindrel {

class Console;
class FileStorage;
class Form1;
class MqttBridge;
class MessageBoxSink;
class ScriptingService;
class SerialControl;
class SessionLog;
class SettingsFile;
struct Start;

// The running program, put together: the serial port on the real device,
// Setting.ini in the working directory, the console over them with its poll
// timer, and beside it the main window, the session log, the bus service and
// the MQTT client.
// It ends when the main window has closed and neither an About dialog nor
// a warning of the close is open.
class Program final : public QObject {
    Q_OBJECT
public:
    explicit Program(Start start);
    ~Program() override;

    int run();
    // The close sequence from an exit() that bypasses the event loop.
    void closeAtExit();

private:
    void wireEnd();
    // Quits once the main window has closed and nothing else waits for the
    // operator: no About dialog, no warning of the close.
    void endWhenAlone();
    // The system asks the program to stop: everything closes, and nothing
    // waits for the operator.
    void endUnattended();

    // In the order they are made: each goes before what it uses.
    std::unique_ptr<FileStorage> m_storage;
    std::unique_ptr<SettingsFile> m_settings;
    std::unique_ptr<SerialControl> m_port;
    std::unique_ptr<MessageBoxSink> m_messages;
    std::unique_ptr<Console> m_console;
    QTimer m_poll;
    // Once the window has closed the poll stays stopped.
    bool m_pollEnded = false;
    std::unique_ptr<Form1> m_form1;
    std::unique_ptr<SessionLog> m_log;
#ifdef QUINDREL_SCRIPTING
    std::unique_ptr<ScriptingService> m_service;
#endif
#ifdef QUINDREL_MQTT
    std::unique_ptr<MqttBridge> m_mqtt;
#endif
};

}  // namespace quindrel
