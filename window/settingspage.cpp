#include "window/settingspage.h"

#include "look/face.h"
#include "look/fonts.h"
#include "look/twips.h"
#include "window/linefield.h"
#include "window/tabcontrol.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <limits>
#include <utility>

namespace quindrel {

namespace {

struct Row {
    int labelIndex;
    const char* caption;
    int left, top, width;
    const char* name;  // what a screen reader calls the field
};

// Top to bottom: port, baud, parity ("HandShaking"), data bits ("Format"), stop bits.
// The captions, spelling and runs of spaces included, are the ones the
// board's operators know and look for: keep them as they are.
constexpr Row Rows[] = {
    {0, "Port              : ", 180, 540, 1320, "Port"},
    {4, "Boud-Rate     :", 180, 1020, 1515, "Boud-Rate"},
    {3, "HandShaking :", 180, 1500, 1410, "HandShaking"},
    {2, "Format           :", 240, 1980, 1365, "Format"},
    {1, "Stop Bit         :", 240, 2460, 1365, "Stop Bit"},
};

}  // namespace

SettingsPage::FieldName SettingsPage::fieldName(int row) const {
    return {QString::fromLatin1(Rows[row].name), m_captions.at(Rows[row].labelIndex)};
}

SettingsPage::SettingsPage(TabControl* tabs) : QWidget(tabs) {
    tabs->addPage(this, QStringLiteral("Setting"));

    // The black caption stays readable under a dark palette.
    m_usartFrame = new FacedGroupBox(QStringLiteral("USART Setting"), this);
    m_usartFrame->setObjectName(QStringLiteral("Frame3"));
    m_usartFrame->setFont(labelFont());
    QPalette black = m_usartFrame->palette();
    black.setColor(QPalette::WindowText, QColor(0, 0, 0));
    m_usartFrame->setPalette(black);
    tabs->place(m_usartFrame, twipsRect(120, 540, 6630, 3135));

    for (const Row& row : Rows) {
        auto* label = new QLabel(QString::fromLatin1(row.caption), m_usartFrame);
        label->setObjectName(QStringLiteral("Label1_%1").arg(row.labelIndex));
        label->setFont(labelFont());
        label->setGeometry(twipsRect(row.left, row.top, row.width, 330));
        // The text stands at the top left of its box, as the layout draws it.
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_captions.at(row.labelIndex) = label;
    }
    m_portField = makeField("Combo2", fieldName(0), 480, QStringLiteral("Comm1"));
    m_baudField = makeField("Combo1", fieldName(1), 960, QStringLiteral("1200"));
    m_parityField = makeField("Combo5", fieldName(2), 1440, QStringLiteral("None"));
    m_dataBitsField = makeField("Combo3", fieldName(3), 1920, QStringLiteral("8"));
    m_stopBitsField = makeField("Combo4", fieldName(4), 2400, QStringLiteral("1"));

    m_delayFrame = new QGroupBox(QStringLiteral("Delay"), this);
    m_delayFrame->setObjectName(QStringLiteral("Frame6"));
    m_delayFrame->setFont(labelFont());
    tabs->place(m_delayFrame, twipsRect(120, 3780, 6615, 1155));

    auto* delayLabel = new QLabel(QStringLiteral("Delay Time :"), m_delayFrame);
    delayLabel->setObjectName(QStringLiteral("Label1_5"));
    delayLabel->setFont(labelFont());
    delayLabel->setGeometry(twipsRect(120, 480, 1155, 330));
    delayLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_captions.at(5) = delayLabel;

    m_delayField = new QLineEdit(QStringLiteral("Text4"), m_delayFrame);
    m_delayField->setObjectName(QStringLiteral("Text4"));
    m_delayField->setFont(defaultFont());
    m_delayField->setGeometry(twipsRect(1260, 420, 795, 375));
    // The fields take any length of text.
    m_delayField->setMaxLength(std::numeric_limits<int>::max());
    m_delayField->setAccessibleName(QStringLiteral("Delay Time"));
    delayLabel->setBuddy(m_delayField);

    // Connected after the initial texts, which are no change.
    const std::pair<QComboBox*, Field> lines[] = {{m_portField, Field::Port},
                                                  {m_baudField, Field::Baud},
                                                  {m_parityField, Field::Parity},
                                                  {m_dataBitsField, Field::DataBits},
                                                  {m_stopBitsField, Field::StopBits}};
    for (const auto& [box, field] : lines)
        connect(box, &QComboBox::editTextChanged, this,
                [this, field](const QString& text) { Q_EMIT fieldChanged(field, text); });
    connect(m_delayField, &QLineEdit::textChanged, this,
            [this](const QString& text) { Q_EMIT fieldChanged(Field::Delay, text); });
}

QComboBox* SettingsPage::makeField(const char* name, const FieldName& label, int topTwips,
                                   const QString& text) {
    auto* field = new LineField(m_usartFrame);
    field->setObjectName(QString::fromLatin1(name));
    // Named by its label, for a screen reader, where Qt would name a combo
    // box after its text.
    field->setAccessibleName(label.name);
    label.caption->setBuddy(field);
    field->setEditable(true);
    // The lists stay empty: Enter must not add the typed text to them.
    field->setInsertPolicy(QComboBox::NoInsert);
    field->setFont(defaultFont());
    field->setGeometry(twipsRect(1620, topTwips, 1590, 315));
    field->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    field->setEditText(text);
    return field;
}

LineFieldTexts SettingsPage::lineFields() const {
    return {m_portField->currentText(), m_baudField->currentText(), m_parityField->currentText(),
            m_dataBitsField->currentText(), m_stopBitsField->currentText()};
}

QString SettingsPage::delayText() const { return m_delayField->text(); }

void SettingsPage::setFieldText(Field field, const QString& text) {
    switch (field) {
        case Field::Port: m_portField->setEditText(text); break;
        case Field::Baud: m_baudField->setEditText(text); break;
        case Field::Parity: m_parityField->setEditText(text); break;
        case Field::DataBits: m_dataBitsField->setEditText(text); break;
        case Field::StopBits: m_stopBitsField->setEditText(text); break;
        case Field::Delay: m_delayField->setText(text); break;
    }
}

void SettingsPage::setLineFields(const LineFieldTexts& texts) {
    m_portField->setEditText(texts.port);
    m_baudField->setEditText(texts.baud);
    m_parityField->setEditText(texts.parity);
    m_dataBitsField->setEditText(texts.dataBits);
    m_stopBitsField->setEditText(texts.stopBits);
}

QList<QWidget*> SettingsPage::tabOrder() const {
    return {m_parityField, m_stopBitsField, m_dataBitsField,
            m_portField,   m_baudField,     m_delayField};
}

}  // namespace quindrel
