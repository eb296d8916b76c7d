#include "window/form1.h"

#include "about/form2.h"
#include "settings/settingsfile.h"
#include "settings/storage.h"
#include "window/console.h"
#include "window/fonts.h"
#include "window/icon.h"
#include "window/loadpanel.h"
#include "window/messagesink.h"
#include "window/receivelog.h"
#include "window/settingsbinding.h"
#include "window/settingspage.h"
#include "window/tabcontrol.h"
#include "window/terminalpage.h"
#include "window/twips.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>

namespace quindrel {

namespace {

QLineEdit* statusBox(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setReadOnly(true);
    box->setFont(labelFont());
    QPalette colours = box->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, QColor(192, 192, 192));
        colours.setColor(group, QPalette::Text, QColor(192, 0, 0));
    }
    box->setPalette(colours);
    box->setGeometry(place);
    box->setCursorPosition(0);
    return box;
}

Qt::WindowFlags dialogFrameFlags() {
    Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
#ifndef Q_OS_MACOS
    // A tool window gets no task-bar button. On macOS it would vanish whenever
    // the program is in the background, so there it stays a plain window.
    flags |= Qt::Tool;
#else
    flags |= Qt::Window;
#endif
    return flags;
}

}  // namespace

Form1::Form1(std::unique_ptr<SerialDevice> device, MessageSink* messages,
             std::unique_ptr<SettingsStorage> storage, QWidget* parent)
    : QMainWindow(parent, dialogFrameFlags()),
      m_ownMessages(messages ? nullptr : std::make_unique<MessageBoxSink>(this)),
      m_storage(std::move(storage)),
      m_settingsFile(m_storage ? std::make_unique<SettingsFile>(*m_storage) : nullptr),
      MSComm1(std::move(device)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quindrel 1.0"));
    setWindowIcon(programIcon());
    m_console = std::make_unique<Console>(MSComm1, messages ? *messages : *m_ownMessages,
                                          [this] { return m_settings->fields(); });

    buildMenus();
    buildControls();

    connect(m_console.get(), &Console::indicatorPainted, m_panel, &LoadPanel::paint);
    connect(m_console.get(), &Console::connectionStatusWritten, Text2, [this](const QString& t) {
        Text2->setText(t);
        Text2->setCursorPosition(0);
    });
    connect(m_console.get(), &Console::summaryWritten, Text3, [this](const QString& t) {
        Text3->setText(t);
        Text3->setCursorPosition(0);
    });
    connect(m_panel, &LoadPanel::switchRequested, m_console.get(), &Console::switchLoad);
    connect(m_settings, &SettingsPage::lineFieldChanged, m_console.get(),
            &Console::lineFieldChanged);
    connect(m_settings, &SettingsPage::portFieldChanged, m_console.get(),
            &Console::portFieldChanged);
    connect(m_settings, &SettingsPage::delayFieldChanged, m_console.get(),
            &Console::delayFieldChanged);
    connect(m_terminal, &TerminalPage::commandEntered, m_console.get(), &Console::sendCommand);
    connect(m_console.get(), &Console::received, m_terminal->receiveLog(),
            [log = m_terminal->receiveLog()](const QString& text) { log->append(text); });
    connect(action("Clear"), &QAction::triggered, m_terminal->receiveLog(), &ReceiveLog::clear);
    connect(&Timer1, &QTimer::timeout, m_console.get(), &Console::poll);

    connect(m_console.get(), &Console::settingsSaveDue, this, [this] {
        if (m_settingsFile) saveSettings(*m_settingsFile, MSComm1, *m_settings, *m_console);
    });

    // Start-up: the settings file fills the port and the fields, the result
    // is applied to the port and the summary, the receive log is emptied and
    // page 0 is in front.
    if (m_settingsFile) loadSettings(*m_settingsFile, MSComm1, *m_settings, *m_console);
    m_console->applyLineSettings();
    m_terminal->receiveLog()->clear();
    SSTab1->setCurrentIndex(0);

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(10);
    Timer1.start();

    placeOnScreen();
}

Form1::~Form1() = default;

void Form1::buildMenus() {
    auto add = [this](QMenu* menu, const char* name, const QString& caption) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File"));
    connect(add(file, "Exit", QStringLiteral("&Exit")), &QAction::triggered, this, &QWidget::close);

    QMenu* setting = menuBar()->addMenu(QStringLiteral("&Setting"));
    setting->setObjectName(QStringLiteral("Setting"));
    connect(add(setting, "Connect", QStringLiteral("&Connect")), &QAction::triggered,
            m_console.get(), &Console::connectPort);
    connect(add(setting, "Disconnect", QStringLiteral("&Disconnect")), &QAction::triggered,
            m_console.get(), &Console::disconnectPort);
    setting->addSeparator()->setObjectName(QStringLiteral("Space1"));
    connect(add(setting, "TurnOFF", QStringLiteral("&Turn OFF All")), &QAction::triggered,
            m_console.get(), &Console::turnOffAll);
    setting->addSeparator()->setObjectName(QStringLiteral("Space2"));
    add(setting, "Clear", QStringLiteral("C&lear Log Text "));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help"));
    connect(add(help, "About", QStringLiteral("&About")), &QAction::triggered, this,
            &Form1::showAbout);
}

void Form1::buildControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(ClientSize);
    setCentralWidget(client);

    SSTab1 = new TabControl(client);
    SSTab1->setObjectName(QStringLiteral("SSTab1"));
    SSTab1->setGeometry(twipsRect(60, 120, 6855, 5055));

    auto* page0 = new QWidget(SSTab1);
    page0->setObjectName(QStringLiteral("page0"));
    SSTab1->addPage(page0, QStringLiteral("Control Pannel"));
    m_panel = new LoadPanel(page0);
    SSTab1->place(m_panel, twipsRect(120, 540, 6615, 4395));
    m_terminal = new TerminalPage(SSTab1);
    m_settings = new SettingsPage(SSTab1);

    Text2 = statusBox(client, "Text2", QStringLiteral(" Comm1 : Disconnected"),
                      twipsRect(60, 5280, 2295, 330));
    Text3 = statusBox(client, "Text3", QStringLiteral(" Setting Comm1  : 1200,N,8,1  "),
                      twipsRect(2400, 5280, 4515, 330));

    // The rule under the menu bar runs past both edges of the client area.
    Line1 = new QFrame(client);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setFrameShape(QFrame::HLine);
    Line1->setFrameShadow(QFrame::Plain);
    Line1->setLineWidth(1);
    Line1->setGeometry(QRect(QPoint(px(-180), 0), QPoint(px(9900), 0)));
    Line1->raise();

    QWidget* previous = nullptr;
    for (QWidget* next : tabOrder()) {
        if (previous) setTabOrder(previous, next);
        previous = next;
    }
}

QList<QWidget*> Form1::tabOrder() const {
    QList<QWidget*> order{Text2, Text3, SSTab1};
    order << m_panel->tabOrder() << m_settings->tabOrder();
    order << m_terminal->commandBox() << m_terminal->receiveLog();
    return order;
}

QAction* Form1::action(const char* name) const {
    return findChild<QAction*>(QString::fromLatin1(name));
}

void Form1::placeOnScreen() {
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();
    // The client area, under the menu bar, is what stands at the fixed place.
    const int clientTop = centralWidget()->geometry().top();
    setGeometry(QRect(QPoint(ClientOrigin.x(), ClientOrigin.y() - clientTop), sizeHint()));
}

void Form1::showAbout() {
    // One dialog at most: a second About brings the open one to the front.
    if (!m_about) {
        m_about = new Form2;
        m_about->show();
    }
    m_about->raise();
    m_about->activateWindow();
}

void Form1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_activated) {
        m_activated = true;
        firstActivation();
    }
}

void Form1::firstActivation() {
    // The command box lies on a page that is not in front; the tab row, from
    // which the operator reaches every page, takes the focus instead.
    SSTab1->setFocus(Qt::OtherFocusReason);
    m_panel->paintAllOff();
    m_console->firstActivation();
}

void Form1::closeEvent(QCloseEvent* event) {
    if (!m_closed) {
        m_closed = true;
        m_console->shutDown();
        Timer1.stop();
    }
    event->accept();
    Q_EMIT closed();
}

}  // namespace quindrel
