#include "window/console.h"

#include "core/serialcontrol.h"
#include "window/messagesink.h"

namespace quindrel {

Console::Console(SerialControl& port, MessageSink& messages, FieldsReader fields, QObject* parent)
    : QObject(parent), m_port(port), m_messages(messages), m_fields(std::move(fields)) {}

void Console::firstActivation() { m_digits.fill(); }

void Console::sendFrame() { SendLoadFrame(m_loads, m_digits, m_port); }

void Console::clearLoadsAndPaint() {
    for (int k = 0; k < LoadCount; ++k) {
        m_loads.set(k, false);
        Q_EMIT indicatorPainted(k, false);
    }
}

void Console::connectPort() {
    const CommError result = m_port.setPortOpen(true);
    if (result == CommError::AlreadyOpen) {
        m_messages.information(ProblemTitle, AlreadyOpenMessage);
        return;
    }
    if (result == CommError::SettingsRefused) {
        m_messages.information(ProblemTitle, UsartRefusedMessage);
        return;
    }
    if (result != CommError::None) return;
    Q_EMIT connectionStatusWritten(connectedText(m_fields().port));
    sendFrame();
}

void Console::disconnectPort() {
    clearLoadsAndPaint();
    sendFrame();
    const CommError result = m_port.setPortOpen(false);
    if (result == CommError::NotOpen) {
        m_messages.information(ProblemTitle, AlreadyClosedMessage);
        return;
    }
    if (result != CommError::None) return;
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
    m_loads.clearAll();
    sendFrame();
    Q_EMIT settingsSaveDue();
    ignoreFailure(m_port.setPortOpen(false));
}

void Console::lineFieldChanged() {
    ignoreFailure(m_port.setPortOpen(false));
    Q_EMIT connectionStatusWritten(disconnectedText(m_fields().port));
    const QString settings = BuildSettingsText(m_fields());
    ignoreFailure(m_port.setSettings(settings));
    Q_EMIT summaryWritten(summaryText(m_fields().port, settings));
}

void Console::portFieldChanged() {
    ignoreFailure(m_port.setPortOpen(false));
    Q_EMIT connectionStatusWritten(disconnectedText(m_fields().port));
    if (const int number = portNumberOf(m_fields().port); number != 0)
        ignoreFailure(m_port.setCommPort(number));
    // The port keeps its settings; the text is built for the summary alone.
    Q_EMIT summaryWritten(summaryText(m_fields().port, BuildSettingsText(m_fields())));
}

void Console::applyLineSettings() {
    const QString settings = BuildSettingsText(m_fields());
    ignoreFailure(m_port.setSettings(settings));
    Q_EMIT summaryWritten(summaryText(m_fields().port, settings));
}

void Console::sendCommand(const QString& text) {
    if (!m_port.PortOpen()) {
        m_messages.information(ReminderTitle, NotConnectedMessage);
        return;
    }
    const CommError result = m_port.Output(text);
    if (result == CommError::AlreadyOpen) {
        m_messages.information(ProblemTitle, AlreadyOpenMessage);
        return;
    }
    if (result == CommError::SettingsRefused) {
        m_messages.information(ProblemTitle, CommandSettingsMessage);
        return;
    }
    if (result != CommError::None) return;
    if (const QString first = m_port.Input(); !first.isEmpty()) Q_EMIT received(first);
}

void Console::poll() {
    QString batch;
    while (m_port.InBufferCount() > 0) {
        const QString c = m_port.Input();
        if (c.isEmpty()) break;  // the count promised more than there was
        if (c.at(0).unicode() < 10) continue;
        batch += c;
    }
    // Shown once per tick, however many characters came.
    if (!batch.isEmpty()) Q_EMIT received(batch);
}

void Console::delayFieldChanged(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok) m_delayTime = value;
}

}  // namespace quindrel
