#pragma once

#include "core/loadtable.h"
#include "window/linesettings.h"

#include <QObject>
#include <QString>

#include <functional>

namespace quindrel {

class MessageSink;
class SerialControl;

// Carries out what the operator asks of the window: connecting, switching
// loads, the line fields' reactions and the close. Widgets tell it what was
// asked and show what it reports; only it touches the port and the tables.
class Console final : public QObject {
    Q_OBJECT
public:
    using FieldsReader = std::function<LineFieldTexts()>;

    Console(SerialControl& port, MessageSink& messages, FieldsReader fields,
            QObject* parent = nullptr);

    [[nodiscard]] const LoadTable& loadTable() const { return m_loads; }
    [[nodiscard]] const DigitTable& digitTable() const { return m_digits; }
    [[nodiscard]] qint32 delayTime() const { return m_delayTime; }
    void setDelayTime(qint32 value) { m_delayTime = value; }
    [[nodiscard]] SerialControl& port() { return m_port; }

    // What the connection commands show when the port says no.
    static inline const QString AlreadyOpenMessage =
        QStringLiteral("The selected port is already open");
    static inline const QString UsartRefusedMessage =
        QStringLiteral("The system can't support one or more USART setting, comunication aborted");
    static inline const QString AlreadyClosedMessage = QStringLiteral("The selected port is already closed");
    static inline const QString ProblemTitle = QStringLiteral("Problemi");

public Q_SLOTS:
    void firstActivation();
    void connectPort();
    void disconnectPort();
    void switchLoad(int load, bool on);
    void turnOffAll();
    // The close sequence: every load off, the all-off frame, the settings
    // written (settingsSaveDue), the port closed.
    void shutDown();

    void lineFieldChanged();
    void portFieldChanged();
    void applyLineSettings();
    void delayFieldChanged(const QString& text);

Q_SIGNALS:
    void indicatorPainted(int load, bool on);
    void connectionStatusWritten(const QString& text);
    void summaryWritten(const QString& text);
    void settingsSaveDue();

private:
    void sendFrame();
    void clearLoadsAndPaint();

    SerialControl& m_port;
    MessageSink& m_messages;
    FieldsReader m_fields;
    LoadTable m_loads;
    DigitTable m_digits;
    qint32 m_delayTime = 0;
};

}  // namespace quindrel
