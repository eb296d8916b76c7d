#pragma once

#include "controller/linesettings.h"
#include "core/commerror.h"
#include "core/loadtable.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <limits>
#include <optional>

namespace quindrel {

class MessageSink;
class SerialControl;
class SettingsFile;
struct LoadedSettings;
struct SettingsToSave;

// The settings page's fields, by what they hold.
enum class Field { Port, Baud, Parity, DataBits, StopBits, Delay };

// The commands that trap their first failure and may show a message.
enum class Command { Connect, Disconnect, SendCommand };

struct Message {
    QString title;
    QString text;
    friend bool operator==(const Message&, const Message&) = default;
};

// The message a command shows for a failure code, if it lists that code.
// For SendCommand, PortClosed is the reminder to connect first.
[[nodiscard]] std::optional<Message> messageFor(Command command, CommError code);

// A failed Connect said in one line: "Comm1 (/dev/ttyUSB0): " and the cause.
[[nodiscard]] QString connectFailureText(const QString& port, const QString& device,
                                         const QString& cause);

// Carries out what the operator asks of the window: the start-up, connecting,
// switching loads, the line fields' reactions, the terminal and the close.
// Widgets tell it what was asked, and every new text of a field, and show
// what it reports; only it touches the port, the load tables and the
// settings file. It keeps the fields' texts as they were last told, so the
// close needs no widget.
class Console final : public QObject {
    Q_OBJECT
public:
    // Without a settings file nothing is loaded or saved.
    Console(SerialControl& port, MessageSink& messages, SettingsFile* settings = nullptr,
            QObject* parent = nullptr);

    [[nodiscard]] const LoadTable& loadTable() const { return m_loads; }
    [[nodiscard]] const DigitTable& digitTable() const { return m_digits; }
    [[nodiscard]] qint32 delayTime() const { return m_delayTime; }
    // What the port holds, for the window and scripts to show.
    [[nodiscard]] bool portOpen() const;
    [[nodiscard]] int commPort() const;
    // The device the console talks to while connected, else the one the
    // port number names now (and Connect would open).
    [[nodiscard]] QString device() const;
    [[nodiscard]] QString portSettings() const;
    [[nodiscard]] bool hasShutDown() const { return m_shutDown; }
    // The fields' texts as they stand.
    [[nodiscard]] const LineFieldTexts& lineFields() const { return m_fields; }
    [[nodiscard]] const QString& delayText() const { return m_delayText; }
    [[nodiscard]] const QString& portFieldText() const { return m_fields.port; }

    // After the system closed the port under the console (an adapter
    // pulled, not the operator), try the port every ReconnectMs and connect
    // again as Connect does once its device is back. Off unless asked for;
    // anything the operator does to the connection ends the wait.
    void setReconnect(bool on) { m_reconnect = on; }
    static constexpr int ReconnectMs = 250;
    // A lost port is being waited for.
    [[nodiscard]] bool waitingForPort() const { return m_reconnectWait.isActive(); }

    // What the fields show before any change, as the window is built: no
    // reaction runs.
    void setShownFields(const LineFieldTexts& fields, const QString& delayText);

    // The start-up's steps after the window is built: the settings file into
    // the port and the fields, then the apply step.
    void startUp();
    // The stored port number goes to the port; the fields are given their
    // stored texts (fieldTextSet), each that changes running its reaction.
    void applyLoadedSettings(const LoadedSettings& stored);
    // What the close stores: the port number, the four line texts and the
    // delay, refreshed from its field first.
    [[nodiscard]] SettingsToSave settingsToSave();

    // The longest text a script may send as one command.
    static constexpr qsizetype MaxCommandBytes = 64 * 1024;
    // The longest pulse (tryPulse) its timer can time.
    static constexpr int MaxPulseMs = std::numeric_limits<int>::max();

    // The commands without their messages: the failure code, or None.
    [[nodiscard]] CommError tryConnect();
    [[nodiscard]] CommError tryDisconnect();
    // A script's command. PortClosed when the port is not open: nothing is
    // written or read. CommandTooLong above MaxCommandBytes, or above what
    // the line may hold waiting; LineBusy while too much waits already for
    // it to go behind: nothing is written or read either way.
    [[nodiscard]] CommError trySendCommand(const QString& text);
    // A script's load commands (the bus, MQTT): as the window's, but one
    // that cannot reach the board changes what it can without it. With the
    // port closed, PortClosed: nothing is switched on, and what it switches
    // off goes off in the table and the panel, so that no later Connect
    // switches on what a script switched off. LineBusy, with nothing changed
    // or written, while too much waits for the line; Ended after the close.
    // (The window's own are never refused: their frames wait their turn.)
    [[nodiscard]] CommError trySwitchLoad(int load, bool on);
    [[nodiscard]] CommError trySetLoads(quint16 mask);
    [[nodiscard]] CommError tryTurnOffAll();

public Q_SLOTS:
    void firstActivation();
    // The commands as the operator gives them: a listed failure is shown.
    void connectPort();
    void disconnectPort();
    void switchLoad(int load, bool on);
    // Every load at once from a mask (bit k is load k): one frame.
    void setLoads(quint16 mask);
    void turnOffAll();
    // A load on now and off again after `ms` by the console's own timer, so
    // that it goes off whatever becomes of whoever asked. A pulse on a load
    // that is pulsing starts its time again; the load going off sooner, by
    // any command, ends its pulse, and so does the close. A script's
    // command: LineBusy, with nothing changed, while its "on" frame would
    // wait too long; the "off" is never refused.
    [[nodiscard]] CommError tryPulse(int load, int ms);
    // Enter in the command box: the text goes out exactly as typed, then the
    // oldest waiting character, whatever it is, goes to the log. On a slow
    // line it waits its turn, however long it is.
    void sendCommand(const QString& text);
    // The close sequence: every load off, the all-off frame, the settings
    // written, the port drained and closed. It runs once, whichever of the
    // ways the program ends asks for it first, and needs no widget. When the
    // last frame the board got had loads on (the port was closed under it,
    // or by a field change), the device is opened once more with the line
    // that frame went at, for the all-off frame. Afterwards nothing opens
    // the port or switches a load.
    void shutDown();

    // A field's new text, at every change (each keystroke): that field's
    // reaction runs. A text the field already had is no change.
    void fieldChanged(quindrel::Field field, const QString& text);
    // The apply step: the settings text from the fields to the port and the summary.
    void applyLineSettings();

    // One tick of the receive poll: what has been received by the tick's
    // start is taken in one read (what comes meanwhile waits for the next
    // tick), codes 0 to 9 are dropped, and what is left goes to the log.
    void poll();

Q_SIGNALS:
    // Bytes for the end of the receive log, in the 8-bit code page.
    void received(const QByteArray& bytes);
    void indicatorPainted(int load, bool on);
    void connectionStatusWritten(const QString& text);
    void summaryWritten(const QString& text);
    void fieldTextSet(quindrel::Field field, const QString& text);
    // The close is about to write the settings file.
    void settingsSaveDue();
    // The close could not write the settings file; `reason` says why, for
    // the operator ("the file is read-only").
    void settingsNotSaved(const QString& reason);

    // What went over the line, for the session log and scripts.
    // A frame or a command the port took.
    void frameSent(const QByteArray& frame);
    void commandSent(const QByteArray& text);
    // Every byte taken from the port, bytes 0 to 9 included.
    void bytesTaken(const QByteArray& bytes);
    void connected(const QString& port, const QString& settings);
    void disconnected(const QString& port);
    // Connect failed for a cause the window shows no message for (a device
    // missing, locked by another program, not to be opened by this user):
    // the port in force, the device it names and what went wrong.
    void connectFailed(const QString& port, const QString& device, const QString& cause);
    // The port closed under the console: the device went away.
    void portLost();
    // With reconnecting on, the device of a lost port is back and opened:
    // what Connect reports follows.
    void portBack(const QString& device);
    // At the close, the board's last frame had loads on and the port was
    // closed: the device was opened again for the all-off frame, or could not
    // be (`why` says how it failed).
    void reopenedForAllOff(const QString& device);
    void allOffUndelivered(const QString& device, quindrel::CommError why);
    // The table after a frame, when it differs from the last one reported.
    void loadsChanged(quint16 mask);
    void connectionChanged(bool open);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void report(Command command, CommError result);
    // Connect; `again` for a lost port's device coming back, which fails
    // without a word until it does.
    [[nodiscard]] CommError openPort(bool again);
    // Gives a field a text of the console's own choosing, as the start-up does.
    void setField(Field field, const QString& text);
    // The text kept for a field.
    [[nodiscard]] QString& keptText(Field field);
    // The reaction to a change of the field's text.
    void react(Field field);
    void lineFieldReaction();
    void portFieldReaction();
    // DelayTime from the Delay field's text, when it converts.
    void takeDelay();
    void sendFrame();
    // Ended after the close, LineBusy while a script's frame would wait too long.
    [[nodiscard]] CommError roomForFrame() const;
    [[nodiscard]] CommError writeCommand(const QString& text);
    void clearLoadsAndPaint();
    // Reports a change of the port's state since the last look; `byCommand`
    // says that a command of the console closed it. A port closed under the
    // console writes the disconnected text.
    void noteConnection(bool byCommand);
    // Closes the port whatever its state, as a field change and the close
    // sequence do, reporting the disconnect when it was open.
    void closePort();
    // The all-off frame through a port opened again for it, when the last
    // frame the board got had loads on.
    void lastWord();

    SerialControl& m_port;
    MessageSink& m_messages;
    SettingsFile* m_settingsFile;
    LoadTable m_loads;
    DigitTable m_digits;
    qint32 m_delayTime = 0;
    bool m_shutDown = false;
    bool m_wasOpen = false;
    // The last frame a port took had loads on.
    bool m_boardMayBeOn = false;
    quint16 m_reportedLoads = 0;
    bool m_reconnect = false;
    // Runs while a lost port is waited for.
    QBasicTimer m_reconnectWait;
    // One timer a load for its pulse; inactive when none runs.
    std::array<QBasicTimer, LoadCount> m_pulses;
    LineFieldTexts m_fields;
    QString m_delayText;
    // The poll's bytes, kept from tick to tick so that it allocates nothing.
    QByteArray m_pollBuffer;
    static constexpr qint64 MaxBytesPerTick = 1 << 20;
};

}  // namespace quindrel
