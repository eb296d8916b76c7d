#include "window/settingspage.h"

#include "window/fonts.h"
#include "window/tabcontrol.h"
#include "window/twips.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace quindrel {

namespace {

struct Row {
    int labelIndex;
    const char* caption;
    int left, top, width;
};

// Top to bottom: port, baud, parity ("HandShaking"), data bits ("Format"), stop bits.
constexpr Row Rows[] = {
    {0, "Port              : ", 180, 540, 1320}, {4, "Boud-Rate     :", 180, 1020, 1515},
    {3, "HandShaking :", 180, 1500, 1410},       {2, "Format           :", 240, 1980, 1365},
    {1, "Stop Bit         :", 240, 2460, 1365},
};

}  // namespace

SettingsPage::SettingsPage(TabControl* tabs) : QWidget(tabs) {
    tabs->addPage(this, QStringLiteral("Setting"));

    m_frame3 = new QGroupBox(QStringLiteral("USART Setting"), this);
    m_frame3->setObjectName(QStringLiteral("Frame3"));
    m_frame3->setFont(labelFont());
    QPalette black = m_frame3->palette();
    black.setColor(QPalette::WindowText, QColor(0, 0, 0));
    m_frame3->setPalette(black);
    tabs->place(m_frame3, twipsRect(120, 540, 6630, 3135));

    for (const Row& row : Rows) {
        auto* label = new QLabel(QString::fromLatin1(row.caption), m_frame3);
        label->setObjectName(QStringLiteral("Label1_%1").arg(row.labelIndex));
        label->setFont(labelFont());
        label->setGeometry(twipsRect(row.left, row.top, row.width, 330));
        m_label1.at(row.labelIndex) = label;
    }
    m_combo2 = makeField("Combo2", 480, QStringLiteral("Comm1"));
    m_combo1 = makeField("Combo1", 960, QStringLiteral("1200"));
    m_combo5 = makeField("Combo5", 1440, QStringLiteral("None"));
    m_combo3 = makeField("Combo3", 1920, QStringLiteral("8"));
    m_combo4 = makeField("Combo4", 2400, QStringLiteral("1"));

    m_frame6 = new QGroupBox(QStringLiteral("Delay"), this);
    m_frame6->setObjectName(QStringLiteral("Frame6"));
    m_frame6->setFont(labelFont());
    tabs->place(m_frame6, twipsRect(120, 3780, 6615, 1155));

    auto* delayLabel = new QLabel(QStringLiteral("Delay Time :"), m_frame6);
    delayLabel->setObjectName(QStringLiteral("Label1_5"));
    delayLabel->setFont(labelFont());
    delayLabel->setGeometry(twipsRect(120, 480, 1155, 330));
    m_label1.at(5) = delayLabel;

    m_text4 = new QLineEdit(QStringLiteral("Text4"), m_frame6);
    m_text4->setObjectName(QStringLiteral("Text4"));
    m_text4->setFont(defaultFont());
    m_text4->setGeometry(twipsRect(1260, 420, 795, 375));

    // Connected after the initial texts, which are no change.
    for (QComboBox* line : {m_combo1, m_combo3, m_combo4, m_combo5})
        connect(line, &QComboBox::editTextChanged, this, [this] { Q_EMIT lineFieldChanged(); });
    connect(m_combo2, &QComboBox::editTextChanged, this, [this] { Q_EMIT portFieldChanged(); });
    connect(m_text4, &QLineEdit::textChanged, this,
            [this](const QString& text) { Q_EMIT delayFieldChanged(text); });
}

QComboBox* SettingsPage::makeField(const char* name, int topTwips, const QString& text) {
    auto* field = new QComboBox(m_frame3);
    field->setObjectName(QString::fromLatin1(name));
    field->setEditable(true);
    // The lists stay empty: Enter must not add the typed text to them.
    field->setInsertPolicy(QComboBox::NoInsert);
    field->setFont(defaultFont());
    field->setGeometry(twipsRect(1620, topTwips, 1590, 315));
    field->setEditText(text);
    return field;
}

LineFieldTexts SettingsPage::fields() const {
    return {m_combo2->currentText(), m_combo1->currentText(), m_combo5->currentText(),
            m_combo3->currentText(), m_combo4->currentText()};
}

void SettingsPage::setLineFields(const LineFieldTexts& texts) {
    m_combo2->setEditText(texts.port);
    m_combo1->setEditText(texts.baud);
    m_combo5->setEditText(texts.parity);
    m_combo3->setEditText(texts.dataBits);
    m_combo4->setEditText(texts.stopBits);
}

QList<QWidget*> SettingsPage::tabOrder() const {
    return {m_combo5, m_combo4, m_combo3, m_combo2, m_combo1, m_text4};
}

}  // namespace quindrel
