#pragma once

#include "controller/linesettings.h"
#include "core/commerror.h"
#include "core/interlock.h"
#include "core/loadtable.h"
#include "core/unsent.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace quindrel {

class MessageSink;
class SerialControl;
class SettingsFile;
struct CloseOutcome;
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

// A port and its device in one: "Comm1 (/dev/ttyUSB0)".
[[nodiscard]] QString portAndDevice(const QString& port, const QString& device);
// A failed Connect said in one line: "Comm1 (/dev/ttyUSB0): " and the cause.
[[nodiscard]] QString connectFailureText(const QString& port, const QString& device,
                                         const QString& cause);

// Carries out what the operator asks of the window: the start-up, connecting,
// switching loads, the line fields' reactions, the terminal and the close.
// Widgets tell it what was asked, and every new text of a field, and show
// what it reports; only it touches the port, the load tables and the
// settings file. It keeps the fields' texts as they were last told, so the
// close needs no widget. Whoever asks for loads (the window, a script, MQTT,
// a pulse's end, Connect, Disconnect, the close), one method writes the
// load table, applies the interlocks, paints and sends the frame.
class Console final : public QObject {
    Q_OBJECT
public:
    // Without a settings file nothing is loaded or saved.
    Console(SerialControl& port, MessageSink& messages, SettingsFile* settings = nullptr,
            QObject* parent = nullptr);
    // A close under way ends first.
    ~Console() override;

    [[nodiscard]] const LoadTable& loadTable() const { return m_loads; }
    [[nodiscard]] const DigitTable& digitTable() const { return m_digits; }
    [[nodiscard]] qint32 delayTime() const { return m_delayTime; }
    // What the port holds, for the window and scripts to show: open until
    // its close has ended.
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
    // pulled, not the operator), look for its device every ReconnectMs, by
    // the device's identity and never by the port number, and connect again
    // as Connect does once that device is back. When another program held
    // it meanwhile, or it was away longer than ReconnectFreshMs, the board
    // is sent every load off instead of the panel's loads. Off unless asked
    // for; anything the operator does to the connection ends the wait.
    static constexpr int ReconnectMs = 250;
    static constexpr int ReconnectFreshMs = 5000;
    void setReconnect(bool on, int freshMs = ReconnectFreshMs) {
        m_reconnect = on;
        m_reconnectFreshMs = freshMs;
    }
    // The interlocked groups (from the names file), set before the first
    // change of the loads. Within a group at most one load is on: one
    // switched on while another is on is held back while a frame switches
    // the others off, and comes on once that frame has left the line and
    // the group's wait has passed since (at once, but in a frame of its
    // own, without a wait); the same wait follows any member going off,
    // before another member comes on.
    // Meanwhile nothing else of the group comes on: the latest request for
    // the group is the one that comes on when the wait is over, a request
    // that switches the held load off drops it, and Disconnect and the
    // close drop it with everything else. A request for two loads of one
    // group at once (a script's mask) is refused whole: Interlocked.
    void setInterlocks(const QList<Interlock>& groups);
    [[nodiscard]] const QList<Interlock>& interlocks() const { return m_interlocks; }
    // The loads held back by their group's wait, to come on when it is over.
    [[nodiscard]] quint16 heldLoads() const;

    // A lost port is being waited for.
    [[nodiscard]] bool waitingForPort() const { return m_reconnectWait.isActive(); }
    // Disconnect's (or a field change's) close of the port is under way:
    // the port takes nothing more, and `disconnected` follows.
    [[nodiscard]] bool isClosingPort() const;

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
    // A mask with two loads of an interlocked group is Interlocked, and
    // nothing changes.
    [[nodiscard]] CommError trySwitchLoad(int load, bool on);
    [[nodiscard]] CommError trySetLoads(quint16 mask);
    [[nodiscard]] CommError tryTurnOffAll();

public Q_SLOTS:
    void firstActivation();
    // The commands as the operator gives them: a listed failure is shown.
    // A Connect refused for another cause shows it as a warning.
    void connectPort();
    void disconnectPort();
    void switchLoad(int load, bool on);
    // Every load at once from a mask (bit k is load k): one frame.
    void setLoads(quint16 mask);
    void turnOffAll();
    // A load on now and off again after `ms` by the console's own timer, so
    // that it goes off whatever becomes of whoever asked. A pulse on a load
    // that is pulsing starts its time again; the load going off sooner, by
    // any command, ends its pulse, and so does the close. A load its group
    // holds back comes on after the wait, and its time runs from then. A
    // script's command: LineBusy, with nothing changed, while its "on"
    // frame would wait too long; the "off" is never refused.
    [[nodiscard]] CommError tryPulse(int load, int ms);
    // Enter in the command box: the text goes out exactly as typed, then the
    // oldest waiting character, whatever it is, goes to the log. On a slow
    // line it waits its turn, however long it is.
    void sendCommand(const QString& text);
    // The close sequence: every load off, the all-off frame, the settings
    // written, the port drained and closed, within the port's close bound.
    // It runs once, whichever of the ways the program ends asks for it
    // first, and needs no widget. Then every other board that may still
    // have loads on (its port closed under it or by a field change, with a
    // frame with loads its last) is opened once more, by its device's
    // identity and with the line it had, for the all-off frame; a device
    // that is no longer there, or no longer that device, or that another
    // program holds, gets nothing, and allOffUndelivered says so.
    // Afterwards nothing opens the port or switches a load.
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

    // What went to the line, for the session log and scripts: a frame or a
    // command the port took, said as it takes it. A slow line sends it in
    // its turn, unless a close keeps it from the line first: then notSent
    // says so, once the close has ended, before the close's own frame.
    void frameSent(const QByteArray& frame);
    void commandSent(const QByteArray& text);
    void notSent(const quindrel::Unsent& unsent);
    // Every byte taken from the port, bytes 0 to 9 included.
    void bytesTaken(const QByteArray& bytes);
    void connected(const QString& port, const QString& settings);
    // The port has closed (at the end of its close): the port it was
    // connected as.
    void disconnected(const QString& port);
    // Connect failed for a cause no listed message says (a device
    // missing, locked by another program, not to be opened by this user):
    // the port in force, the device it names and what went wrong. Also once
    // when a lost port's device is back but another program holds it.
    void connectFailed(const QString& port, const QString& device, const QString& cause);
    // The port closed under the console: the device went away.
    void portLost();
    // With reconnecting on, the device of a lost port is back and opened:
    // what Connect reports follows.
    void portBack(const QString& device);
    // ...and its board is sent every load off rather than the panel's
    // loads, for `reason` (another program held it meanwhile, or it was
    // away too long); the panel shows every load off.
    void reconnectedAllOff(const QString& port, const QString& device, const QString& reason);
    // At the close, a board that may still have loads on was opened again,
    // by its device's identity, for the all-off frame.
    void reopenedForAllOff(const QString& device, const QString& port);
    // The all-off frame did not reach a board that may still have loads
    // on: its device, the nearest code of why, the port it was connected
    // as, and why in a few words ("missing", "another device is at
    // /dev/pts/3 now", "in use by PID 4242", "the line did not take it
    // within 2 s"), and the loads of the last frame it took.
    void allOffUndelivered(const QString& device, quindrel::CommError why, const QString& port,
                           const QString& reason, quint16 loads);
    // The table after a frame, when it differs from the last one reported.
    void loadsChanged(quint16 mask);
    // An interlock switched `loads` off so that `forLoad` may come on.
    void interlockedOff(quint16 loads, int forLoad);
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
    // Who asks for a change of the loads: what is painted and how the frame
    // goes depend on it.
    enum class Asker {
        Operator,    // a button, a menu item, a script or MQTT
        Pulse,       // a pulse's time is up
        Wait,        // an interlock's wait is over
        Connect,     // the panel's loads to the board just opened
        Disconnect,  // the frame is the close's last word
        Close,       // paints nothing; the frame is the close's last word
    };
    struct LoadChange {
        quint16 wanted = 0;
        // Painted whether they change or not (a button's own load, Turn OFF
        // All's sixteen); those that change are painted anyway.
        quint16 repainted = 0;
        Asker by = Asker::Operator;
        // A pulse's load, whose time starts when it comes on.
        int pulseLoad = -1;
        int pulseMs = 0;
    };
    // The one writer of the load table: the interlocks, the indicators, the
    // pulses and the frame, sent once (or for Disconnect and the close,
    // handed back for the close's last word).
    QByteArray changeLoads(const LoadChange& change);
    // The table with the held loads on: what a request changes.
    [[nodiscard]] quint16 intendedLoads() const;
    // One group at a time, the held loads whose wait is over come on.
    void applyDueLoads();
    void scheduleInterlockWait();
    void interlockWaitTick();
    // The group is in its wait (or its off frame has not left the line).
    [[nodiscard]] bool inWait(qsizetype group) const;
    // loadsChanged, when the table differs from what was last reported.
    void reportLoads();
    // Ended after the close, LineBusy while a script's frame would wait too long.
    [[nodiscard]] CommError roomForFrame() const;
    [[nodiscard]] CommError writeCommand(const QString& text);
    // Reports a change of the port's state since the last look; `byCommand`
    // says that a command of the console closed it. A port closed under the
    // console writes the disconnected text.
    void noteConnection(bool byCommand);
    // A board the console had open, and the boards it keeps track of.
    struct Board;
    struct Boards;
    // The board of the port just opened; one left with loads on before is
    // this one again.
    void boardOpened();
    // A board closed while it may still have loads on, or no longer.
    void leaveOn(const Board& board);
    // Closes the open port as a command does, with the all-off frame as its
    // last word (Disconnect, the close) or without one (a field change);
    // what the close reports follows at its end, from the event loop or at
    // once.
    void closeBoard(const QByteArray& lastWord, bool writeStatus,
                    std::function<void()> afterWord = {});
    // The close's save of the settings file.
    void saveSettings();
    void boardClosed(const Board& board, const CloseOutcome& outcome, bool writeStatus,
                     const QByteArray& lastWord);
    // Closes the port whatever its state, as a field change does.
    void closePort();
    // The all-off frame to a board left with loads on, through its device
    // opened again by its identity.
    void lastWordTo(const Board& board);

    SerialControl& m_port;
    MessageSink& m_messages;
    // What the last refused Connect tells the operator, while it runs.
    std::optional<Message> m_connectRefusal;
    SettingsFile* m_settingsFile;
    LoadTable m_loads;
    DigitTable m_digits;
    qint32 m_delayTime = 0;
    bool m_shutDown = false;
    bool m_wasOpen = false;
    // The board of the open port, those left with loads on, the one lost.
    std::unique_ptr<Boards> m_boards;
    quint16 m_reportedLoads = 0;
    bool m_reconnect = false;
    int m_reconnectFreshMs = ReconnectFreshMs;
    // Runs while a lost port is waited for.
    QBasicTimer m_reconnectWait;
    // One timer a load for its pulse; inactive when none runs.
    std::array<QBasicTimer, LoadCount> m_pulses;
    QList<Interlock> m_interlocks;
    // Each group's held load and wait, in the order of m_interlocks.
    struct GroupState;
    std::vector<GroupState> m_groups;
    // Runs while a group waits, or its off frame is on its way.
    QBasicTimer m_interlockWait;
    // How often the console looks whether an off frame has left the line.
    static constexpr int LeftLineCheckMs = 5;
    LineFieldTexts m_fields;
    QString m_delayText;
    // The poll's bytes, kept from tick to tick so that it allocates nothing.
    QByteArray m_pollBuffer;
    static constexpr qint64 MaxBytesPerTick = 1 << 20;
};

}  // namespace quindrel
