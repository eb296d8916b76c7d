#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;

namespace quindrel {

class ReceiveLog;
class TabControl;

// Page 1 "Commands": the command box and the receive log.
class TerminalPage final : public QWidget {
    Q_OBJECT
public:
    explicit TerminalPage(TabControl* tabs);

    [[nodiscard]] QGroupBox* txFrame() const { return m_txFrame; }
    [[nodiscard]] QLabel* commandCaption() const { return m_commandCaption; }
    [[nodiscard]] QLineEdit* commandBox() const { return m_commandBox; }
    [[nodiscard]] ReceiveLog* receiveLog() const { return m_receiveLog; }

Q_SIGNALS:
    // Enter in the command box, with the box's whole text.
    void commandEntered(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGroupBox* m_txFrame;
    QLabel* m_commandCaption;
    QLineEdit* m_commandBox;
    ReceiveLog* m_receiveLog;
};

}  // namespace quindrel
