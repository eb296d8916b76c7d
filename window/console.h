#pragma once

#include "core/commerror.h"
#include "core/loadtable.h"
#include "window/linesettings.h"

#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>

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
    static inline const QString AlreadyClosedMessage =
        QStringLiteral("The selected port is already closed");
    static inline const QString ProblemTitle = QStringLiteral("Problemi");
    // What the command box shows; its 8015 text is its own, not Connect's.
    static inline const QString NotConnectedMessage =
        QStringLiteral("You have to open a Connection!");
    static inline const QString ReminderTitle = QStringLiteral("Tarvelo");
    static inline const QString CommandSettingsMessage =
        QStringLiteral("The system can't support one or more setting, comunication aborted");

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

    // Enter in the command box: the text goes out exactly as typed, then the
    // oldest waiting character, whatever it is, goes to the log.
    void sendCommand(const QString& text);
    // One tick of the receive poll: every waiting character is taken, codes
    // 0 to 9 are dropped, and what is left goes to the log at once.
    void poll();

Q_SIGNALS:
    // Characters for the end of the receive log.
    void received(const QString& text);
    void indicatorPainted(int load, bool on);
    void connectionStatusWritten(const QString& text);
    void summaryWritten(const QString& text);
    void settingsSaveDue();

private:
    struct Reported {
        CommError code;
        QString message;
    };
    // Trap the first failure: true when `result` failed, after showing the
    // message listed for its code, if any.
    bool trapped(CommError result, std::initializer_list<Reported> reported);
    void applySettings(const LineFieldTexts& fields);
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
