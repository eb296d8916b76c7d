/*
 * Turns each operator request into port calls and signals, keeping the load states in one table
 * that outlives a connection. Commands change the table or the port first and then report through
 * signals, so the widgets hold no state that matters here. The line fields are read through a
 * callback whenever they are needed, and port failures either pass through trapped, which may show
 * a message, or are deliberately ignored.
 */
#include "window/console.h"

#include "core/serialcontrol.h"
#include "window/messagesink.h"

namespace quindrel {

Console::Console(SerialControl& port, MessageSink& messages, FieldsReader fields, QObject* parent)
    : QObject(parent), m_port(port), m_messages(messages), m_fields(std::move(fields)) {}

// sendFrame hands this digit table on with the loads in each frame, and this is where the class
// fills it.
void Console::firstActivation() { m_digits.fill(); }

void Console::sendFrame() { SendLoadFrame(m_loads, m_digits, m_port); }

void Console::clearLoadsAndPaint() {
    for (int k = 0; k < LoadCount; ++k) {
        m_loads.set(k, false);
        Q_EMIT indicatorPainted(k, false);
    }
}

bool Console::trapped(CommError result, std::initializer_list<Reported> reported) {
    if (result == CommError::None) return false;
    // A failure with no matching entry stays silent but still returns true, so the caller stops
    // either way.
    for (const Reported& r : reported)
        if (r.code == result) m_messages.information(ProblemTitle, r.message);
    return true;
}

void Console::connectPort() {
    if (trapped(m_port.setPortOpen(true), {{CommError::AlreadyOpen, AlreadyOpenMessage},
                                           {CommError::SettingsRefused, UsartRefusedMessage}}))
        return;
    Q_EMIT connectionStatusWritten(connectedText(m_fields().port));
    // Loads can be switched while the port is closed, so the table is sent again as soon as it
    // opens.
    sendFrame();
}

void Console::disconnectPort() {
    clearLoadsAndPaint();
    // The all-off frame goes out before the port closes; after the close there would be no open
    // port to carry it.
    sendFrame();
    if (trapped(m_port.setPortOpen(false), {{CommError::NotOpen, AlreadyClosedMessage}})) return;
    Q_EMIT connectionStatusWritten(disconnectedText(m_fields().port));
}

void Console::switchLoad(int load, bool on) {
    Q_EMIT indicatorPainted(load, on);
    m_loads.set(load, on);
    sendFrame();
}

void Console::turnOffAll() {
    clearLoadsAndPaint();
    sendFrame();
}

void Console::shutDown() {
    // No indicatorPainted here, unlike turnOffAll: the table is cleared without repainting.
    m_loads.clearAll();
    sendFrame();
    Q_EMIT settingsSaveDue();
    ignoreFailure(m_port.setPortOpen(false));
}

void Console::lineFieldChanged() {
    ignoreFailure(m_port.setPortOpen(false));
    // Read once, so the status text, the port settings and the summary all describe the same field
    // contents.
    const LineFieldTexts fields = m_fields();
    Q_EMIT connectionStatusWritten(disconnectedText(fields.port));
    applySettings(fields);
}

void Console::portFieldChanged() {
    ignoreFailure(m_port.setPortOpen(false));
    const LineFieldTexts fields = m_fields();
    Q_EMIT connectionStatusWritten(disconnectedText(fields.port));
    // A port number of 0 leaves the port's current number alone, while the status and summary
    // still show what the field says.
    if (const int number = portNumberOf(fields.port); number != 0)
        ignoreFailure(m_port.setCommPort(number));
    // The port keeps its settings; the text is built for the summary alone.
    Q_EMIT summaryWritten(summaryText(fields.port, BuildSettingsText(fields)));
}

void Console::applyLineSettings() { applySettings(m_fields()); }

void Console::applySettings(const LineFieldTexts& fields) {
    const QString settings = BuildSettingsText(fields);
    ignoreFailure(m_port.setSettings(settings));
    Q_EMIT summaryWritten(summaryText(fields.port, settings));
}

void Console::sendCommand(const QString& text) {
    if (!m_port.PortOpen()) {
        m_messages.information(ReminderTitle, NotConnectedMessage);
        return;
    }
    if (trapped(m_port.Output(text), {{CommError::AlreadyOpen, AlreadyOpenMessage},
                                      {CommError::SettingsRefused, CommandSettingsMessage}}))
        return;
    if (const QString first = m_port.Input(); !first.isEmpty()) Q_EMIT received(first);
}

void Console::poll() {
    QString batch;
    while (m_port.InBufferCount() > 0) {
        const QString c = m_port.Input();
        if (c.isEmpty()) break;  // the count promised more than there was
        // Code 9 is dropped but 10 and 13 pass: "A", code 9, "B", code 10 becomes "AB" and a line
        // feed.
        if (c.at(0).unicode() < 10) continue;
        batch += c;
    }
    // Shown once per tick, however many characters came.
    if (!batch.isEmpty()) Q_EMIT received(batch);
}

void Console::delayFieldChanged(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // Text that is not a whole number in range keeps the last good value: after "250", both "25x"
    // and an empty field leave 250.
    if (ok) m_delayTime = value;
}

}  // namespace quindrel
