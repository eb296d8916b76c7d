/*
 * Builds the page with the command line and the receive log, and turns Return, Enter or Ctrl+M in
 * the command box into one signal, commandEntered, that carries the box's text. The text stays in
 * the box, and nothing here sends it or writes to the log. Whoever connects to the signal does the
 * rest.
 */
#include "window/terminalpage.h"

#include "look/face.h"
#include "look/fonts.h"
#include "look/twips.h"
#include "window/receivelog.h"
#include "window/tabcontrol.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <limits>

namespace quindrel {

TerminalPage::TerminalPage(TabControl* tabs) : QWidget(tabs) {
    // The page joins the tabs first because place() reaches only children of pages already added.
    tabs->addPage(this, QStringLiteral("Commands"));

    // The captions keep their black and red on the face colour, under any palette.
    m_txFrame = new FacedGroupBox(QStringLiteral("RS232 Tx"), this);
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
    putOnFace(m_commandCaption);
    // Measured from the frame's own corner, unlike the rectangles given to place(), which count
    // from the tab control's.
    m_commandCaption->setGeometry(twipsRect(180, 360, 1095, 285));
    m_commandCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_commandBox = new QLineEdit(m_txFrame);
    m_commandBox->setObjectName(QStringLiteral("Text1"));
    m_commandBox->setFont(defaultFont());
    m_commandBox->setGeometry(twipsRect(1320, 300, 3255, 330));
    // Lifts QLineEdit's default limit of 32767 characters, past which text would be cut.
    m_commandBox->setMaxLength(std::numeric_limits<int>::max());
    m_commandBox->setAccessibleName(QStringLiteral("Command"));
    m_commandCaption->setBuddy(m_commandBox);
    // Return and keypad Enter; Ctrl+M, the other key that gives code 13,
    // comes through the filter below.
    connect(m_commandBox, &QLineEdit::returnPressed, this,
            [this] { Q_EMIT commandEntered(m_commandBox->text()); });
    m_commandBox->installEventFilter(this);

    m_receiveLog = new ReceiveLog(this);
    m_receiveLog->setObjectName(QStringLiteral("Text5"));
    m_receiveLog->setAccessibleName(QStringLiteral("Receive log"));
    m_receiveLog->setFont(labelFont());
    tabs->place(m_receiveLog, twipsRect(120, 1440, 6615, 3435));
}

bool TerminalPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_commandBox && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must be Ctrl alone: Ctrl+Shift+M, for one, goes on to the box as an
        // ordinary key press.
        if (key->key() == Qt::Key_M && key->modifiers() == Qt::ControlModifier) {
            Q_EMIT commandEntered(m_commandBox->text());
            // True ends the event here, so the box never sees the key.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quindrel
