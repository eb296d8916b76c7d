#pragma once

#include "window/linesettings.h"

#include <QWidget>

#include <array>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace quindrel {

class TabControl;

// Page 2 "Setting": the five line fields and the Delay field. Every change
// of a field's text, whoever makes it, is reported once.
class SettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(TabControl* tabs);

    [[nodiscard]] LineFieldTexts fields() const;
    // Sets the five texts in the order port, baud, parity, data bits, stop
    // bits; each field whose text changes runs its reaction.
    void setLineFields(const LineFieldTexts& texts);

    [[nodiscard]] QComboBox* portField() const { return m_combo2; }
    [[nodiscard]] QComboBox* baudField() const { return m_combo1; }
    [[nodiscard]] QComboBox* parityField() const { return m_combo5; }
    [[nodiscard]] QComboBox* dataBitsField() const { return m_combo3; }
    [[nodiscard]] QComboBox* stopBitsField() const { return m_combo4; }
    [[nodiscard]] QLineEdit* delayField() const { return m_text4; }
    [[nodiscard]] QGroupBox* frame3() const { return m_frame3; }
    [[nodiscard]] QGroupBox* frame6() const { return m_frame6; }
    // Label1 by its index: 0 port, 1 stop bits, 2 format, 3 handshaking,
    // 4 baud, 5 delay.
    [[nodiscard]] QLabel* label1(int index) const { return m_label1.at(index); }
    // The fields in keyboard order.
    [[nodiscard]] QList<QWidget*> tabOrder() const;

Q_SIGNALS:
    void lineFieldChanged();
    void portFieldChanged();
    void delayFieldChanged(const QString& text);

private:
    QComboBox* makeField(const char* name, int topTwips, const QString& text);

    QGroupBox* m_frame3;
    QGroupBox* m_frame6;
    QComboBox* m_combo1;
    QComboBox* m_combo2;
    QComboBox* m_combo3;
    QComboBox* m_combo4;
    QComboBox* m_combo5;
    QLineEdit* m_text4;
    std::array<QLabel*, 6> m_label1{};
};

}  // namespace quindrel
