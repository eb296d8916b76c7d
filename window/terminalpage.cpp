#include "window/terminalpage.h"

#include "window/fonts.h"
#include "window/receivelog.h"
#include "window/tabcontrol.h"
#include "window/twips.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace quindrel {

TerminalPage::TerminalPage(TabControl* tabs) : QWidget(tabs) {
    tabs->addPage(this, QStringLiteral("Commands"));

    m_frame2 = new QGroupBox(QStringLiteral("RS232 Tx"), this);
    m_frame2->setObjectName(QStringLiteral("Frame2"));
    m_frame2->setFont(labelFont());
    QPalette black = m_frame2->palette();
    black.setColor(QPalette::WindowText, QColor(0, 0, 0));
    m_frame2->setPalette(black);
    tabs->place(m_frame2, twipsRect(120, 540, 6630, 795));

    m_label2 = new QLabel(QStringLiteral("Command :"), m_frame2);
    m_label2->setObjectName(QStringLiteral("Label2"));
    m_label2->setFont(labelFont());
    QPalette red = m_label2->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_label2->setPalette(red);
    m_label2->setGeometry(twipsRect(180, 360, 1095, 285));

    m_text1 = new QLineEdit(m_frame2);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setFont(defaultFont());
    m_text1->setGeometry(twipsRect(1320, 300, 3255, 330));
    connect(m_text1, &QLineEdit::returnPressed, this,
            [this] { Q_EMIT commandEntered(m_text1->text()); });

    m_text5 = new ReceiveLog(this);
    m_text5->setObjectName(QStringLiteral("Text5"));
    m_text5->setFont(labelFont());
    tabs->place(m_text5, twipsRect(120, 1440, 6615, 3435));
}

}  // namespace quindrel
