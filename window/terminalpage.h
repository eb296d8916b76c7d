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

    [[nodiscard]] QGroupBox* frame2() const { return m_frame2; }
    [[nodiscard]] QLabel* label2() const { return m_label2; }
    [[nodiscard]] QLineEdit* commandBox() const { return m_text1; }
    [[nodiscard]] ReceiveLog* receiveLog() const { return m_text5; }

Q_SIGNALS:
    // Enter in the command box, with the box's whole text.
    void commandEntered(const QString& text);

private:
    QGroupBox* m_frame2;
    QLabel* m_label2;
    QLineEdit* m_text1;
    ReceiveLog* m_text5;
};

}  // namespace quindrel
