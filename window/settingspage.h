#pragma once

#include "controller/console.h"
#include "controller/linesettings.h"

#include <QWidget>

#include <array>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace quindrel {

class TabControl;

// Page 2 "Setting": the five line fields and the Delay field. Every change
// of a field's text, whoever makes it, is reported once with the new text.
class SettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(TabControl* tabs);

    [[nodiscard]] LineFieldTexts lineFields() const;
    [[nodiscard]] QString delayText() const;
    // Sets the five texts in the order port, baud, parity, data bits, stop
    // bits; each field whose text changes runs its reaction.
    void setLineFields(const LineFieldTexts& texts);

    [[nodiscard]] QComboBox* portField() const { return m_portField; }
    [[nodiscard]] QComboBox* baudField() const { return m_baudField; }
    [[nodiscard]] QComboBox* parityField() const { return m_parityField; }
    [[nodiscard]] QComboBox* dataBitsField() const { return m_dataBitsField; }
    [[nodiscard]] QComboBox* stopBitsField() const { return m_stopBitsField; }
    [[nodiscard]] QLineEdit* delayField() const { return m_delayField; }
    [[nodiscard]] QGroupBox* usartFrame() const { return m_usartFrame; }
    [[nodiscard]] QGroupBox* delayFrame() const { return m_delayFrame; }
    // The captions by the layout's Label1 index: 0 port, 1 stop bits,
    // 2 format, 3 handshaking, 4 baud, 5 delay.
    [[nodiscard]] QLabel* caption(int index) const { return m_captions.at(index); }
    // The fields in keyboard order.
    [[nodiscard]] QList<QWidget*> tabOrder() const;

public Q_SLOTS:
    void setFieldText(quindrel::Field field, const QString& text);

Q_SIGNALS:
    void fieldChanged(quindrel::Field field, const QString& text);

private:
    struct FieldName {
        QString name;
        QLabel* caption;
    };
    // The name and caption of the layout's row 0 to 4, top to bottom.
    [[nodiscard]] FieldName fieldName(int row) const;
    QComboBox* makeField(const char* name, const FieldName& label, int topTwips,
                         const QString& text);

    QGroupBox* m_usartFrame;
    QGroupBox* m_delayFrame;
    QComboBox* m_baudField;
    QComboBox* m_portField;
    QComboBox* m_dataBitsField;
    QComboBox* m_stopBitsField;
    QComboBox* m_parityField;
    QLineEdit* m_delayField;
    std::array<QLabel*, 6> m_captions{};
};

}  // namespace quindrel
