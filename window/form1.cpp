#include "window/form1.h"

#include "about/form2.h"
#include "controller/console.h"
#include "controller/messagesink.h"
#include "controller/notices.h"
#include "core/loadnames.h"
#include "core/names.h"
#include "look/fonts.h"
#include "look/icon.h"
#include "look/screenplace.h"
#include "look/twips.h"
#include "look/windowflags.h"
#include "window/loadpanel.h"
#include "window/receivelog.h"
#include "window/settingspage.h"
#include "window/tabcontrol.h"
#include "window/terminalpage.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>

namespace quindrel {

namespace {

// Makes one of the two read-only boxes under the tabs; the parent widget owns it, and the object
// name is how it can be found later.
QLineEdit* statusBox(QWidget* parent, const char* name, const QString& text, const QRect& place) {
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setReadOnly(true);
    box->setFont(labelFont());
    QPalette colours = box->palette();
    // A palette keeps separate colours for each group, so all three are set; otherwise the box
    // would change colour when the window loses focus or is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, QColor(192, 192, 192));
        colours.setColor(group, QPalette::Text, QColor(192, 0, 0));
    }
    box->setPalette(colours);
    box->setGeometry(place);
    box->setCursorPosition(0);
    return box;
}

}  // namespace

Form1::Form1(Console& console, QWidget* parent)
    : QMainWindow(parent, fixedDialogFlags()), m_console(console) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quindrel 1.0"));
    setWindowIcon(programIcon());

    buildControls();
    buildMenus();
    m_console.setShownFields(m_settingsPage->lineFields(), m_settingsPage->delayText());

    Console* c = &m_console;
    connect(c, &Console::indicatorPainted, m_loadPanel, &LoadPanel::paint);
    connect(c, &Console::connectionStatusWritten, m_connectionStatus,
            [box = m_connectionStatus](const QString& t) {
                box->setText(t);
                box->setCursorPosition(0);
            });
    connect(c, &Console::summaryWritten, m_settingsSummary,
            [box = m_settingsSummary](const QString& t) {
                box->setText(t);
                box->setCursorPosition(0);
            });
    connect(c, &Console::fieldTextSet, m_settingsPage, &SettingsPage::setFieldText);
    connect(m_loadPanel, &LoadPanel::switchRequested, c, &Console::switchLoad);
    connect(m_settingsPage, &SettingsPage::fieldChanged, c, &Console::fieldChanged);
    connect(m_terminalPage, &TerminalPage::commandEntered, c, &Console::sendCommand);
    ReceiveLog* log = m_terminalPage->receiveLog();
    connect(c, &Console::received, log,
            [log](const QByteArray& bytes) { log->appendBytes(bytes); });
    connect(action("Clear"), &QAction::triggered, log, &ReceiveLog::clear);

    // What the close's warnings name: each board that may still have loads
    // on, with its loads, and the file. The all-off frame's warnings come
    // last, to be shown on top.
    connect(c, &Console::settingsNotSaved, this, [this](const QString& reason) {
        m_closeWarnings.prepend(settingsNotSavedNotice(m_settingsFile, reason));
    });
    connect(c, &Console::allOffUndelivered, this,
            [this](const QString& device, CommError, const QString& port, const QString& reason,
                   quint16 boardLoads) {
                QStringList loads;
                for (int k = 0; k < LoadCount; ++k) {
                    if (!(boardLoads & (1u << k))) continue;
                    const QString& name = m_loadNames.at(k);
                    loads << (name.isEmpty()
                                  ? loadName(k)
                                  : loadName(k) + QStringLiteral(" (") + name + QLatin1Char(')'));
                }
                m_closeWarnings << allOffUndeliveredNotice(port, device, reason, loads);
            });

    // Said while it happens, whoever is at the window: the panel has changed
    // by itself.
    connect(c, &Console::reconnectedAllOff, this,
            [this](const QString& port, const QString& device, const QString& reason) {
                if (!m_warnings) return;
                const Message notice = reconnectedAllOffNotice(port, device, reason);
                m_warnings->warning(notice.title, notice.text);
            });

    m_tabs->setCurrentIndex(0);
    placeOnScreen();
}

Form1::~Form1() = default;

void Form1::buildMenus() {
    // The object name given here is the key that action() searches for; renaming an entry breaks
    // such lookups without a compile error.
    auto add = [this](QMenu* menu, const char* name, const QString& caption) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("File"));
    // Exit closes the window like its close button does, so both reach closeEvent and its
    // shutdown.
    connect(add(file, "Exit", QStringLiteral("&Exit")), &QAction::triggered, this, &QWidget::close);

    QMenu* setting = menuBar()->addMenu(QStringLiteral("&Setting"));
    setting->setObjectName(QStringLiteral("Setting"));
    connect(add(setting, "Connect", QStringLiteral("&Connect")), &QAction::triggered, &m_console,
            &Console::connectPort);
    connect(add(setting, "Disconnect", QStringLiteral("&Disconnect")), &QAction::triggered,
            &m_console, &Console::disconnectPort);
    setting->addSeparator()->setObjectName(QStringLiteral("Space1"));
    connect(add(setting, "TurnOFF", QStringLiteral("&Turn OFF All")), &QAction::triggered,
            &m_console, &Console::turnOffAll);
    setting->addSeparator()->setObjectName(QStringLiteral("Space2"));
    // Left unconnected here; the constructor joins it to the receive log's clear slot.
    add(setting, "Clear", QStringLiteral("C&lear Log Text "));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help"));
    connect(add(help, "About", QStringLiteral("&About")), &QAction::triggered, this,
            &Form1::showAbout);
}

void Form1::buildControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // The fixed size feeds the window's size hint, which placeOnScreen uses for the whole window.
    client->setFixedSize(ClientSize);
    setCentralWidget(client);

    m_tabs = new TabControl(client);
    m_tabs->setObjectName(QStringLiteral("SSTab1"));
    // Positions are in twips, 15 to a pixel at 96 dots per inch: there this rectangle is 4, 8,
    // 457, 337 in pixels, inside the 465 by 377 client area.
    m_tabs->setGeometry(twipsRect(60, 120, 6855, 5055));

    auto* page0 = new QWidget(m_tabs);
    page0->setObjectName(QStringLiteral("page0"));
    // "Pannel" as the operators know it; not a typo to mend.
    m_tabs->addPage(page0, QStringLiteral("Control Pannel"));
    m_loadPanel = new LoadPanel(page0);
    m_tabs->place(m_loadPanel, twipsRect(120, 540, 6615, 4395));
    m_terminalPage = new TerminalPage(m_tabs);
    m_settingsPage = new SettingsPage(m_tabs);

    m_connectionStatus = statusBox(client, "Text2", QStringLiteral(" Comm1 : Disconnected"),
                                   twipsRect(60, 5280, 2295, 330));
    m_settingsSummary = statusBox(client, "Text3", QStringLiteral(" Setting Comm1  : 1200,N,8,1  "),
                                  twipsRect(2400, 5280, 4515, 330));
    m_connectionStatus->setAccessibleName(QStringLiteral("Connection status"));
    m_settingsSummary->setAccessibleName(QStringLiteral("Settings summary"));

    // The rule under the menu bar runs past both edges of the client area.
    m_menuRule = new QFrame(client);
    m_menuRule->setObjectName(QStringLiteral("Line1"));
    m_menuRule->setFrameShape(QFrame::HLine);
    m_menuRule->setFrameShadow(QFrame::Plain);
    m_menuRule->setLineWidth(1);
    // QRect takes both corners as inclusive, so equal y values give a rule one pixel high.
    m_menuRule->setGeometry(QRect(QPoint(px(-180), 0), QPoint(px(9900), 0)));
    m_menuRule->raise();

    QWidget* previous = nullptr;
    // setTabOrder links two widgets at a time, so the list is chained pair by pair: A to B, then B
    // to C. The first widget has no predecessor and is only remembered.
    for (QWidget* next : tabOrder()) {
        if (previous) setTabOrder(previous, next);
        previous = next;
    }
}

// Reads every page, so it can be called only after buildControls has made them. The settings
// fields come before the terminal page, where the command box precedes the log.
QList<QWidget*> Form1::tabOrder() const {
    QList<QWidget*> order{m_connectionStatus, m_settingsSummary, m_tabs};
    order << m_loadPanel->tabOrder() << m_settingsPage->tabOrder();
    order << m_terminalPage->commandBox() << m_terminalPage->receiveLog();
    return order;
}

void Form1::setLoadNames(const LoadNames& names) {
    for (int k = 0; k < LoadCount; ++k) {
        m_loadNames.at(k) = names.nameOf(k);
        // "Blind up, interlocked with B1": the name, then the group.
        QStringList about{names.nameOf(k), interlockedWithText(names.interlocks(), k)};
        about.removeAll(QString());
        m_loadPanel->setLoadName(k, about.join(QStringLiteral(", ")));
    }
}

void Form1::setWarnings(MessageSink& sink, const QString& settingsFile) {
    m_warnings = &sink;
    m_settingsFile = settingsFile;
}

void Form1::closeUnattended() {
    m_attended = false;
    close();
}

void Form1::setReceiveLogLimit(qsizetype bytes) { m_terminalPage->receiveLog()->setLimit(bytes); }

// Searches all descendants and returns null when no action has that name.
QAction* Form1::action(const char* name) const {
    return findChild<QAction*>(QString::fromLatin1(name));
}

void Form1::placeOnScreen() {
    // The layout holds the window at its size hint, so the operator cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Forces the layout now; before the first show, the central widget's top would otherwise not
    // yet account for the menu bar.
    layout()->activate();
    // The client area, under the menu bar, is what stands at the fixed place.
    const int clientTop = centralWidget()->geometry().top();
    // The window is raised by the menu bar's height: with a bar of 22 pixels it starts at y 167,
    // which puts the client area at 189.
    setGeometry(QRect(QPoint(ClientOrigin.x(), ClientOrigin.y() - clientTop), sizeHint()));
}

void Form1::showAbout() {
    // One dialog at most: a second About brings the open one to the front.
    if (!m_about) {
        // m_about is a QPointer, so it becomes null when the dialog is deleted and the next About
        // makes a new one.
        m_about = new Form2;
        m_about->show();
    }
    m_about->raise();
    m_about->activateWindow();
}

void Form1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The layout's place, unless scaling or a small screen would put part
    // of the window off the screen.
    keepOnScreen(*this);
}

void Form1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Qt sends ActivationChange on losing activation as well as gaining it, hence the
    // isActiveWindow test. The flag is set before the work, so an activation change caused by that
    // work cannot start it again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_activated) {
        m_activated = true;
        firstActivation();
    }
}

void Form1::firstActivation() {
    // The command box lies on a page that is not in front; the tab row, from
    // which the operator reaches every page, takes the focus instead.
    m_tabs->setFocus(Qt::OtherFocusReason);
    m_loadPanel->paintAllOff();
    m_console.firstActivation();
}

void Form1::closeEvent(QCloseEvent* event) {
    if (!m_closed) {
        m_closed = true;
        m_console.shutDown();
        // The safety steps have run without waiting for anyone; what failed
        // in them now stands on the screen in the window's place until the
        // operator has seen it. Nobody attends a close the system asks for.
        if (m_attended && m_warnings && !m_closeWarnings.isEmpty()) {
            hide();
            for (const Message& w : std::as_const(m_closeWarnings))
                m_warnings->warning(w.title, w.text);
        }
    }
    event->accept();
    Q_EMIT closed();
}

}  // namespace quindrel
