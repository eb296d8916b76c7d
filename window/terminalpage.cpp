#include "window/terminalpage.h"

#include "look/fonts.h"
#include "look/twips.h"
#include "window/receivelog.h"
#include "window/tabcontrol.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace quindrel {

TerminalPage::TerminalPage(TabControl* tabs) : QWidget(tabs) {
    tabs->addPage(this, QStringLiteral("Commands"));

    m_txFrame = new QGroupBox(QStringLiteral("RS232 Tx"), this);
    m_txFrame->setObjectName(QStringLiteral("Frame2"));
    m_txFrame->setFont(labelFont());
    QPalette black = m_txFrame->palette();
    black.setColor(QPalette::WindowText, QColor(0, 0, 0));
    m_txFrame->setPalette(black);
    tabs->place(m_txFrame, twipsRect(120, 540, 6630, 795));

    m_commandCaption = new QLabel(QStringLiteral("Command :"), m_txFrame);
    m_commandCaption->setObjectName(QStringLiteral("Label2"));
    m_commandCaption->setFont(labelFont());
    QPalette red = m_commandCaption->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_commandCaption->setPalette(red);
    m_commandCaption->setGeometry(twipsRect(180, 360, 1095, 285));

    m_commandBox = new QLineEdit(m_txFrame);
    m_commandBox->setObjectName(QStringLiteral("Text1"));
    m_commandBox->setFont(defaultFont());
    m_commandBox->setGeometry(twipsRect(1320, 300, 3255, 330));
    connect(m_commandBox, &QLineEdit::returnPressed, this,
            [this] { Q_EMIT commandEntered(m_commandBox->text()); });

    m_receiveLog = new ReceiveLog(this);
    m_receiveLog->setObjectName(QStringLiteral("Text5"));
    m_receiveLog->setFont(labelFont());
    tabs->place(m_receiveLog, twipsRect(120, 1440, 6615, 3435));
}

}  // namespace quindrel
