#include "controller/console.h"

#include "controller/messagesink.h"
#include "controller/notices.h"
#include "core/codepage.h"
#include "core/names.h"
#include "serial/sendloadframe.h"
#include "serial/serialcontrol.h"
#include "settings/settingsfile.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimerEvent>

#include <algorithm>
#include <utility>

namespace quindrel {

namespace {

// The window's texts are kept exactly as the board's operators know them,
// misspellings included ("comunication", "Problemi", "Tarvelo").
const QString ProblemTitle = QStringLiteral("Problemi");
const QString ReminderTitle = QStringLiteral("Tarvelo");
const QString AlreadyOpen = QStringLiteral("The selected port is already open");
const QString AlreadyClosed = QStringLiteral("The selected port is already closed");
const QString UsartRefused =
    QStringLiteral("The system can't support one or more USART setting, comunication aborted");
// The command box's 8015 text is its own, not Connect's.
const QString CommandRefused =
    QStringLiteral("The system can't support one or more setting, comunication aborted");
const QString NotConnected = QStringLiteral("You have to open a Connection!");

const QByteArray AllOffFrame = QByteArrayLiteral("T0000");

constexpr quint16 AllLoads = 0xFFFF;
constexpr quint16 bitOf(int load) { return quint16(1u << load); }

}  // namespace

std::optional<Message> messageFor(Command command, CommError code) {
    switch (command) {
        case Command::Connect:
            if (code == CommError::AlreadyOpen) return Message{ProblemTitle, AlreadyOpen};
            if (code == CommError::SettingsRefused) return Message{ProblemTitle, UsartRefused};
            break;
        case Command::Disconnect:
            if (code == CommError::NotOpen) return Message{ProblemTitle, AlreadyClosed};
            break;
        case Command::SendCommand:
            if (code == CommError::PortClosed) return Message{ReminderTitle, NotConnected};
            if (code == CommError::AlreadyOpen) return Message{ProblemTitle, AlreadyOpen};
            if (code == CommError::SettingsRefused) return Message{ProblemTitle, CommandRefused};
            break;
    }
    return std::nullopt;
}

QString portAndDevice(const QString& port, const QString& device) {
    return port + QStringLiteral(" (") + device + QLatin1Char(')');
}

QString connectFailureText(const QString& port, const QString& device, const QString& cause) {
    return portAndDevice(port, device) + QStringLiteral(": ") + cause;
}

struct Console::Board {
    DeviceIdentity device;
    LineConfig line;
    QString port;
    bool lastOn = false;       // the last frame it took had loads on
    bool onSinceOpen = false;  // a frame since its open had, or it was left so before
    quint16 loads = 0;         // the loads of the last frame it took
};

struct Console::GroupState {
    int held = -1;  // the load held back until the wait is over, or none
    int heldPulseMs = -1;
    bool leaving = false;    // a member's off frame may not have left the line yet
    QElapsedTimer offSince;  // since the last member's off frame left
    quint16 lastOff = 0;     // the members that frame switched off
};

struct Console::Boards {
    std::optional<Board> open;
    // Closed while they may still have loads on, one a device.
    QList<Board> leftOn;
    // With reconnecting on: the board of the port the system closed, since
    // when, and whether another program held its device meanwhile.
    struct Lost {
        Board board;
        QElapsedTimer since;
        bool held = false;
    };
    std::optional<Lost> lost;
};

Console::Console(SerialControl& port, MessageSink& messages, SettingsFile* settings,
                 QObject* parent)
    : QObject(parent),
      m_port(port),
      m_messages(messages),
      m_settingsFile(settings),
      m_boards(std::make_unique<Boards>()) {}

Console::~Console() { m_port.finishClose(); }

bool Console::isClosingPort() const { return m_port.isClosing(); }

// Open until its close has ended, though it takes nothing more once that began.
bool Console::portOpen() const { return m_port.PortOpen() || m_port.isClosing(); }
int Console::commPort() const { return m_port.CommPort(); }
QString Console::device() const { return portOpen() ? m_port.lastDevice() : m_port.devicePath(); }
QString Console::portSettings() const { return m_port.Settings(); }

void Console::setShownFields(const LineFieldTexts& fields, const QString& delayText) {
    m_fields = fields;
    m_delayText = delayText;
}

void Console::startUp() {
    if (m_settingsFile) applyLoadedSettings(m_settingsFile->load());
    applyLineSettings();
}

void Console::applyLoadedSettings(const LoadedSettings& stored) {
    // An empty or unusable value asks for port 0, which the port refuses.
    ignoreFailure(m_port.setCommPort(stored.port.value_or(0)));
    for (int n = 1; n <= FieldPorts; ++n)
        if (m_port.CommPort() == n) setField(Field::Port, portFieldName(n));
    setField(Field::Baud, stored.lineTexts[0]);
    setField(Field::Parity, stored.lineTexts[1]);
    setField(Field::DataBits, stored.lineTexts[2]);
    setField(Field::StopBits, stored.lineTexts[3]);
    m_delayTime = stored.delayTime == 0 ? 1 : stored.delayTime;
    setField(Field::Delay, QString::number(m_delayTime));
}

QString& Console::keptText(Field field) {
    switch (field) {
        case Field::Port: return m_fields.port;
        case Field::Baud: return m_fields.baud;
        case Field::Parity: return m_fields.parity;
        case Field::DataBits: return m_fields.dataBits;
        case Field::StopBits: return m_fields.stopBits;
        case Field::Delay: break;
    }
    return m_delayText;
}

void Console::setField(Field field, const QString& text) {
    QString& kept = keptText(field);
    const bool changes = kept != text;
    kept = text;
    // The window shows it; its report of the change is then no change.
    Q_EMIT fieldTextSet(field, text);
    if (changes) react(field);
}

void Console::react(Field field) {
    switch (field) {
        case Field::Port: portFieldReaction(); break;
        case Field::Delay: takeDelay(); break;
        case Field::Baud:
        case Field::Parity:
        case Field::DataBits:
        case Field::StopBits: lineFieldReaction(); break;
    }
}

SettingsToSave Console::settingsToSave() {
    // DelayTime is refreshed from its field's text first.
    takeDelay();
    return {m_port.CommPort(),
            {m_fields.baud, m_fields.parity, m_fields.dataBits, m_fields.stopBits},
            m_delayTime};
}

void Console::firstActivation() { m_digits.fill(); }

void Console::setInterlocks(const QList<Interlock>& groups) {
    m_interlocks = groups;
    m_groups.assign(std::size_t(groups.size()), GroupState{});
    m_interlockWait.stop();
}

quint16 Console::heldLoads() const {
    quint16 held = 0;
    for (const GroupState& g : m_groups)
        if (g.held >= 0) held |= bitOf(g.held);
    return held;
}

quint16 Console::intendedLoads() const { return m_loads.mask() | heldLoads(); }

bool Console::inWait(qsizetype group) const {
    const GroupState& g = m_groups.at(std::size_t(group));
    const int wait = m_interlocks.at(group).waitMs;
    return wait > 0 && (g.leaving || (g.offSince.isValid() && g.offSince.elapsed() < wait));
}

QByteArray Console::changeLoads(const LoadChange& change) {
    const bool lastWord = change.by == Asker::Disconnect || change.by == Asker::Close;
    if (m_shutDown && change.by != Asker::Close) return {};
    const quint16 before = m_loads.mask();
    // What the board has: the table, or for Connect the last frame that
    // board took, which may have another load of a group on.
    const quint16 board =
        change.by == Asker::Connect && m_boards->open ? m_boards->open->loads : before;
    quint16 wanted = change.wanted;
    quint16 held = 0;
    QList<std::pair<quint16, int>> ruledOff;
    for (qsizetype i = 0; i < m_interlocks.size(); ++i) {
        const quint16 members = m_interlocks.at(i).loads;
        GroupState& group = m_groups.at(std::size_t(i));
        quint16 asked = wanted & members;
        if (qPopulationCount(asked) > 1) {
            // The one just asked for wins over the one held, which wins over
            // the one on. Two asked for at once come from no button (the
            // scripts' calls refuse them): should they get here, the group
            // goes off.
            const quint16 heldHere = group.held >= 0 ? bitOf(group.held) : 0;
            const quint16 fresh = asked & ~board & ~heldHere;
            asked = qPopulationCount(fresh) == 1 ? fresh
                    : fresh == 0                 ? quint16(asked & heldHere)
                                                 : 0;
            wanted = quint16((wanted & ~members) | asked);
        }
        if (lastWord || asked == 0 || (board & members) == asked) {
            group.held = -1;
            continue;
        }
        const int load = qCountTrailingZeroBits(asked);
        const quint16 others = board & members & ~asked;
        if (others != 0) ruledOff.append({others, load});
        // The same load back on needs no wait: the wait is for a change of
        // direction.
        if (others == 0 && (!inWait(i) || !(group.lastOff & ~asked))) {
            group.held = -1;
            continue;
        }
        // Held back: off now with the others, on once the wait is over.
        group.heldPulseMs = change.pulseLoad == load ? change.pulseMs
                            : group.held == load     ? group.heldPulseMs
                                                     : -1;
        group.held = load;
        wanted &= ~asked;
        held |= asked;
    }

    m_loads.setMask(wanted);
    const quint16 off = board & ~wanted;
    for (qsizetype i = 0; i < m_interlocks.size(); ++i) {
        if (!(off & m_interlocks.at(i).loads) || m_interlocks.at(i).waitMs == 0) continue;
        // The wait counts from when the frame has left the line.
        GroupState& group = m_groups.at(std::size_t(i));
        group.leaving = true;
        group.offSince.invalidate();
        group.lastOff = off & m_interlocks.at(i).loads;
    }
    if (change.by != Asker::Close) {
        const quint16 painted = (change.repainted & ~held) | (before ^ wanted);
        for (int k = 0; k < LoadCount; ++k)
            if (painted & bitOf(k)) Q_EMIT indicatorPainted(k, (wanted & bitOf(k)) != 0);
    }
    for (const auto& [loads, forLoad] : ruledOff) Q_EMIT interlockedOff(loads, forLoad);
    for (int k = 0; k < LoadCount; ++k)
        if (m_pulses[k].isActive() && !(wanted & bitOf(k))) m_pulses[k].stop();

    // The table is filled at the window's first activation; a script may
    // connect before the window was ever active, and still gets whole frames.
    if (m_digits.digit(0).isEmpty()) m_digits.fill();
    QByteArray frame;
    if (lastWord) {
        frame = toCodePage(loadFrame(m_loads, m_digits));
    } else {
        QString text;
        if (SendLoadFrame(m_loads, m_digits, m_port, &text) == CommError::None) {
            if (m_boards->open) {
                m_boards->open->lastOn = !m_loads.allOff();
                m_boards->open->loads = m_loads.mask();
                if (m_boards->open->lastOn) m_boards->open->onSinceOpen = true;
            }
            frame = toCodePage(text);
            Q_EMIT frameSent(frame);
        }
    }
    // Precise, so that the load is off by the time a caller who waited as
    // long looks again.
    if (change.pulseLoad >= 0 && (wanted & bitOf(change.pulseLoad)))
        m_pulses[change.pulseLoad].start(change.pulseMs, Qt::PreciseTimer, this);
    reportLoads();
    applyDueLoads();
    return frame;
}

void Console::applyDueLoads() {
    for (qsizetype i = 0; i < m_interlocks.size(); ++i) {
        const GroupState& group = m_groups.at(std::size_t(i));
        if (group.held < 0 || inWait(i)) continue;
        const int load = group.held;
        // Each its own frame; what is held elsewhere stays held.
        changeLoads({intendedLoads(), 0, Asker::Wait, group.heldPulseMs >= 0 ? load : -1,
                     group.heldPulseMs});
        return;
    }
    scheduleInterlockWait();
}

void Console::scheduleInterlockWait() {
    int next = -1;
    for (qsizetype i = 0; i < m_interlocks.size(); ++i) {
        const GroupState& group = m_groups.at(std::size_t(i));
        int due = -1;
        if (group.leaving)
            due = LeftLineCheckMs;
        else if (group.held >= 0)
            due = std::max<int>(1, m_interlocks.at(i).waitMs - int(group.offSince.elapsed()));
        if (due >= 0 && (next < 0 || due < next)) next = due;
    }
    if (next < 0)
        m_interlockWait.stop();
    else
        m_interlockWait.start(next, Qt::PreciseTimer, this);
}

void Console::interlockWaitTick() {
    // Gone from the line as far as the device knows: the wait starts.
    const bool sent = m_port.unsentBytes() == 0;
    for (GroupState& group : m_groups) {
        if (!group.leaving || !sent) continue;
        group.leaving = false;
        group.offSince.start();
    }
    applyDueLoads();
}

void Console::reportLoads() {
    if (const quint16 mask = m_loads.mask(); mask != m_reportedLoads) {
        m_reportedLoads = mask;
        Q_EMIT loadsChanged(mask);
    }
}

void Console::boardOpened() {
    Board board{m_port.openIdentity(), m_port.openLine(), m_fields.port, false, false, 0};
    for (qsizetype i = 0; i < m_boards->leftOn.size(); ++i) {
        if (!m_boards->leftOn.at(i).device.isSameAs(board.device)) continue;
        // Back on the line it was left with loads on: the frames to come tell.
        board.onSinceOpen = true;
        board.loads = m_boards->leftOn.at(i).loads;
        m_boards->leftOn.removeAt(i);
        break;
    }
    m_boards->open = board;
}

void Console::leaveOn(const Board& board) {
    for (qsizetype i = 0; i < m_boards->leftOn.size(); ++i)
        if (m_boards->leftOn.at(i).device.isSameAs(board.device)) m_boards->leftOn.removeAt(i--);
    m_boards->leftOn.append(board);
    m_port.keepForCrash(board.device, true);
}

void Console::noteConnection(bool byCommand) {
    const bool open = m_port.PortOpen();
    if (open == m_wasOpen) return;
    m_wasOpen = open;
    if (!open && !byCommand) {
        const Board board = m_boards->open.value_or(Board{});
        m_boards->open.reset();
        if (board.lastOn) leaveOn(board);
        Q_EMIT portLost();
        // A port the system closed (an adapter pulled) is said in the status
        // box as a field change says it; the table and the indicators stay as
        // the operator left them, for the next Connect to send.
        Q_EMIT connectionStatusWritten(disconnectedText(m_fields.port));
        if (m_reconnect && !m_shutDown && board.device.isValid()) {
            m_boards->lost = Boards::Lost{board, {}, false};
            m_boards->lost->since.start();
            m_reconnectWait.start(ReconnectMs, this);
        }
    }
    Q_EMIT connectionChanged(open);
}

void Console::report(Command command, CommError result) {
    if (const auto message = messageFor(command, result))
        m_messages.information(message->title, message->text);
}

CommError Console::tryConnect() { return openPort(false); }

CommError Console::openPort(bool again) {
    if (m_shutDown) return CommError::Ended;
    noteConnection(false);
    // A lost port comes back only as the device it was.
    const std::optional<Boards::Lost> lost = again ? m_boards->lost : std::nullopt;
    if (again && !lost) return CommError::NotOpen;
    const CommError e =
        again ? m_port.reopen(lost->board.device, lost->board.line) : m_port.setPortOpen(true);
    if (e != CommError::None) {
        if (again) {
            // Busy: another program holds it (its lock, or the open found it
            // so), which is said once.
            if (e == CommError::DeviceUnavailable && !m_boards->lost->held) {
                m_boards->lost->held = true;
                Q_EMIT connectFailed(lost->board.port, lost->board.device.path,
                                     m_port.openFailureCause());
            }
        } else if (!messageFor(Command::Connect, e)) {
            // The serial layer's own words for the cause, where it has them.
            const QString port = portFieldName(m_port.CommPort());
            const QString device = m_port.devicePath();
            QString cause = m_port.openFailureCause();
            if (cause.isEmpty()) cause = describe(e);
            m_connectRefusal = connectFailedNotice(port, device, cause);
            Q_EMIT connectFailed(port, device, cause);
        }
        return e;
    }
    m_reconnectWait.stop();
    m_boards->lost.reset();
    boardOpened();
    LoadChange frame{intendedLoads(), 0, Asker::Connect};
    if (again) {
        Q_EMIT portBack(m_port.lastDevice());
        // The board may no longer expect the panel's loads: another program
        // may have driven it, or it has long been without them.
        const QString reason =
            lost->held ? QStringLiteral("another program held it meanwhile")
            : lost->since.elapsed() > m_reconnectFreshMs
                ? QStringLiteral("it was away more than %1 s").arg(m_reconnectFreshMs / 1000.0)
                : QString();
        if (!reason.isEmpty()) {
            frame = {0, AllLoads, Asker::Connect};
            Q_EMIT reconnectedAllOff(m_fields.port, m_port.lastDevice(), reason);
        }
    }
    Q_EMIT connected(m_fields.port, BuildSettingsText(m_fields));
    noteConnection(true);
    Q_EMIT connectionStatusWritten(connectedText(m_fields.port));
    changeLoads(frame);
    return CommError::None;
}

CommError Console::tryDisconnect() {
    if (m_shutDown) return CommError::Ended;
    const QByteArray allOff = changeLoads({0, AllLoads, Asker::Disconnect});
    noteConnection(false);
    // The operator's choice from now on: the port stays closed.
    m_reconnectWait.stop();
    m_boards->lost.reset();
    if (!m_port.PortOpen()) return CommError::NotOpen;
    closeBoard(allOff, true);
    return CommError::None;
}

void Console::closeBoard(const QByteArray& lastWord, bool writeStatus,
                         std::function<void()> afterWord) {
    if (!m_port.PortOpen()) return;
    const Board board = m_boards->open.value_or(
        Board{m_port.openIdentity(), m_port.openLine(), m_fields.port, false, false, 0});
    m_boards->open.reset();
    // Closed by a command: from now on the port takes nothing, and its end
    // is told when it comes.
    m_wasOpen = false;
    m_port.beginClose(
        lastWord,
        [this, board, writeStatus, lastWord](const CloseOutcome& outcome) {
            boardClosed(board, outcome, writeStatus, lastWord);
        },
        std::move(afterWord));
    // Without a last word the close is short: it ends here.
    if (lastWord.isEmpty()) m_port.finishClose();
}

void Console::boardClosed(const Board& board, const CloseOutcome& outcome, bool writeStatus,
                          const QByteArray& lastWord) {
    const QString device = board.device.path;
    if (!outcome.unsent.isEmpty()) Q_EMIT notSent(outcome.unsent);
    if (outcome.lastWord && outcome.delivered()) Q_EMIT frameSent(lastWord);
    if (outcome.lastWord && !outcome.delivered())
        Q_EMIT allOffUndelivered(device, CommError::DeviceError, board.port, outcome.why(),
                                 board.loads);
    // Without a word of its own, what it took last counts, and anything
    // discarded on its way might have been what switched loads off.
    const bool mayBeOn = outcome.lastWord ? !outcome.delivered() && board.onSinceOpen
                                          : board.lastOn || (outcome.cut && board.onSinceOpen);
    if (mayBeOn) leaveOn(board);
    Q_EMIT disconnected(board.port);
    if (writeStatus) Q_EMIT connectionStatusWritten(disconnectedText(m_fields.port));
    Q_EMIT connectionChanged(false);
}

CommError Console::trySendCommand(const QString& text) {
    if (m_shutDown) return CommError::Ended;
    // Refused before it is copied or written, whatever its size.
    if (text.size() > MaxCommandBytes) return CommError::CommandTooLong;
    if (!m_port.PortOpen()) return CommError::PortClosed;
    if (text.size() > m_port.waitBound()) return CommError::CommandTooLong;
    if (!m_port.fits(text.size())) return CommError::LineBusy;
    return writeCommand(text);
}

CommError Console::writeCommand(const QString& text) {
    if (m_shutDown) return CommError::Ended;
    if (!m_port.PortOpen()) return CommError::PortClosed;
    if (const CommError e = m_port.Output(text); e != CommError::None) return e;
    Q_EMIT commandSent(toCodePage(text));
    if (const QString first = m_port.Input(); !first.isEmpty()) {
        const QByteArray byte = toCodePage(first);
        Q_EMIT bytesTaken(byte);
        Q_EMIT received(byte);
    }
    return CommError::None;
}

void Console::connectPort() {
    m_connectRefusal.reset();
    report(Command::Connect, tryConnect());
    // A cause no listed message says is the operator's to know all the same.
    if (m_connectRefusal) m_messages.warning(m_connectRefusal->title, m_connectRefusal->text);
}
void Console::disconnectPort() { report(Command::Disconnect, tryDisconnect()); }
void Console::sendCommand(const QString& text) { report(Command::SendCommand, writeCommand(text)); }

CommError Console::roomForFrame() const {
    if (m_shutDown) return CommError::Ended;
    if (!m_port.PortOpen()) return CommError::PortClosed;
    return m_port.fits(LoadFrameBytes) ? CommError::None : CommError::LineBusy;
}

// A script's call that cannot reach the board still keeps what it switches
// off, so that no later Connect switches on what a script switched off.
CommError Console::trySwitchLoad(int load, bool on) {
    const CommError e = roomForFrame();
    if (e == CommError::None ||
        (e == CommError::PortClosed && !on && (intendedLoads() & bitOf(load))))
        switchLoad(load, on);
    return e;
}

CommError Console::trySetLoads(quint16 mask) {
    if (m_shutDown) return CommError::Ended;
    if (groupAskedTwice(m_interlocks, mask)) return CommError::Interlocked;
    const CommError e = roomForFrame();
    if (e == CommError::None) {
        setLoads(mask);
    } else if (e == CommError::PortClosed) {
        const quint16 kept = intendedLoads() & mask;
        if (kept != intendedLoads()) setLoads(kept);
    }
    return e;
}

CommError Console::tryTurnOffAll() {
    const CommError e = roomForFrame();
    if (e == CommError::None || (e == CommError::PortClosed && intendedLoads() != 0)) turnOffAll();
    return e;
}

void Console::switchLoad(int load, bool on) {
    const quint16 now = intendedLoads();
    changeLoads({on ? quint16(now | bitOf(load)) : quint16(now & ~bitOf(load)), bitOf(load)});
}

void Console::setLoads(quint16 mask) { changeLoads({mask, AllLoads}); }

void Console::turnOffAll() { changeLoads({0, AllLoads}); }

CommError Console::tryPulse(int load, int ms) {
    if (const CommError e = roomForFrame(); e != CommError::None) return e;
    changeLoads({quint16(intendedLoads() | bitOf(load)), bitOf(load), Asker::Operator, load, ms});
    return CommError::None;
}

void Console::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_reconnectWait.timerId()) {
        (void)openPort(true);
        return;
    }
    if (event->timerId() == m_interlockWait.timerId()) {
        interlockWaitTick();
        return;
    }
    for (int k = 0; k < LoadCount; ++k) {
        if (m_pulses[k].timerId() != event->timerId()) continue;
        m_pulses[k].stop();
        changeLoads({quint16(intendedLoads() & ~bitOf(k)), bitOf(k), Asker::Pulse});
        return;
    }
    QObject::timerEvent(event);
}

void Console::shutDown() {
    if (m_shutDown) return;
    m_shutDown = true;
    m_reconnectWait.stop();
    m_boards->lost.reset();
    const QByteArray allOff = changeLoads({0, 0, Asker::Close});
    // A Disconnect's close under way ends first.
    m_port.finishClose();
    noteConnection(false);
    // The settings are written once the all-off frame is on its way, before
    // the port closes.
    if (m_port.PortOpen()) {
        closeBoard(allOff, false, [this] { saveSettings(); });
        m_port.finishClose();
    } else {
        saveSettings();
    }
    const QList<Board> leftOn = std::exchange(m_boards->leftOn, {});
    for (const Board& board : leftOn) lastWordTo(board);
}

void Console::saveSettings() {
    Q_EMIT settingsSaveDue();
    if (!m_settingsFile) return;
    if (const SaveResult saved = m_settingsFile->save(settingsToSave()); !saved)
        Q_EMIT settingsNotSaved(saved.reason());
}

void Console::lastWordTo(const Board& board) {
    if (const CommError e = m_port.reopen(board.device, board.line); e != CommError::None) {
        const QString cause = m_port.openFailureCause();
        Q_EMIT allOffUndelivered(board.device.path, e, board.port,
                                 cause.isEmpty() ? describe(e) : cause, board.loads);
        return;
    }
    const QString device = m_port.lastDevice();
    Q_EMIT reopenedForAllOff(device, board.port);
    m_port.beginClose(AllOffFrame, [this, board, device](const CloseOutcome& outcome) {
        if (outcome.delivered()) {
            Q_EMIT frameSent(AllOffFrame);
            m_port.keepForCrash(board.device, false);
        } else {
            Q_EMIT allOffUndelivered(device, CommError::DeviceError, board.port, outcome.why(),
                                     board.loads);
        }
    });
    m_port.finishClose();
}

void Console::fieldChanged(Field field, const QString& text) {
    QString& kept = keptText(field);
    if (kept == text) return;
    kept = text;
    react(field);
}

void Console::lineFieldReaction() {
    closePort();
    Q_EMIT connectionStatusWritten(disconnectedText(m_fields.port));
    applyLineSettings();
}

void Console::portFieldReaction() {
    closePort();
    Q_EMIT connectionStatusWritten(disconnectedText(m_fields.port));
    if (const int number = portNumberOf(m_fields.port); number != 0)
        ignoreFailure(m_port.setCommPort(number));
    // The port keeps its settings; the text is built for the summary alone.
    Q_EMIT summaryWritten(summaryText(m_fields.port, BuildSettingsText(m_fields)));
}

void Console::applyLineSettings() {
    const QString settings = BuildSettingsText(m_fields);
    ignoreFailure(m_port.setSettings(settings));
    Q_EMIT summaryWritten(summaryText(m_fields.port, settings));
}

void Console::closePort() {
    noteConnection(false);
    // A field change: the port stays closed as it leaves it.
    m_reconnectWait.stop();
    m_boards->lost.reset();
    closeBoard({}, false);
}

void Console::poll() {
    // One read of what has come by now; what arrives meanwhile is the next
    // tick's, so a flood cannot hold the window.
    if (!m_pollBuffer.isEmpty()) m_pollBuffer.resize(0);
    if (m_wasOpen) noteConnection(false);
    if (m_port.takeWaiting(m_pollBuffer, MaxBytesPerTick) == 0) return;
    Q_EMIT bytesTaken(m_pollBuffer);
    // Bytes 0 to 9 are dropped, in place.
    const auto kept = std::remove_if(m_pollBuffer.begin(), m_pollBuffer.end(),
                                     [](char c) { return uchar(c) < 10; });
    m_pollBuffer.truncate(kept - m_pollBuffer.begin());
    // Shown once per tick, however many characters came.
    if (!m_pollBuffer.isEmpty()) Q_EMIT received(m_pollBuffer);
}

void Console::takeDelay() {
    bool ok = false;
    const int value = m_delayText.toInt(&ok, 10);
    if (ok) m_delayTime = value;
}

}  // namespace quindrel
