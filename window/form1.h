#pragma once

#include "about/form2.h"
#include "controller/console.h"
#include "core/loadtable.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <array>

class QAction;
class QFrame;
class QLineEdit;

namespace quindrel {

class Console;
class LoadNames;
class LoadPanel;
class MessageSink;
class SettingsPage;
class TabControl;
class TerminalPage;

// The main window: status boxes, menus and the three pages. It shows what
// the console reports and tells it what the operator asks; the console does
// the work.
class Form1 final : public QMainWindow {
    Q_OBJECT
public:
    // The console is told the fields' design texts; the window stands at its
    // place with page 0 in front and an empty receive log.
    explicit Form1(Console& console, QWidget* parent = nullptr);
    ~Form1() override;

    static inline const QPoint ClientOrigin{308, 189};
    static inline const QSize ClientSize{465, 377};

    [[nodiscard]] Console& console() const { return m_console; }
    [[nodiscard]] TabControl* tabs() const { return m_tabs; }
    [[nodiscard]] LoadPanel* loadPanel() const { return m_loadPanel; }
    [[nodiscard]] TerminalPage* terminalPage() const { return m_terminalPage; }
    [[nodiscard]] SettingsPage* settingsPage() const { return m_settingsPage; }
    [[nodiscard]] QLineEdit* connectionStatus() const { return m_connectionStatus; }
    [[nodiscard]] QLineEdit* settingsSummary() const { return m_settingsSummary; }
    [[nodiscard]] QFrame* menuRule() const { return m_menuRule; }
    [[nodiscard]] QAction* action(const char* name) const;
    // What the operator calls the loads, and which are interlocked, shown
    // beside them.
    void setLoadNames(const LoadNames& names);
    // The most bytes the receive log keeps.
    void setReceiveLogLimit(qsizetype bytes);
    // The open About dialog, if any.
    [[nodiscard]] Form2* aboutDialog() const { return m_about; }
    // Every control that takes the focus, in keyboard order.
    [[nodiscard]] QList<QWidget*> tabOrder() const;

    // Where a close asked for here shows what went wrong in it (the
    // settings file, named `settingsFile`, not saved; the all-off frame not
    // delivered), once its safety steps have run.
    void setWarnings(MessageSink& sink, const QString& settingsFile);
    // The close as the system asks for it (a stop request, the session's
    // end): the close sequence runs as for the close box, and nothing waits
    // for the operator.
    void closeUnattended();
    // The close sequence has run.
    [[nodiscard]] bool hasClosed() const { return m_closed; }

Q_SIGNALS:
    // The close sequence has run and the window is gone from the screen.
    void closed();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildControls();
    void placeOnScreen();
    void firstActivation();
    void showAbout();

    Console& m_console;
    TabControl* m_tabs = nullptr;
    QLineEdit* m_connectionStatus = nullptr;
    QLineEdit* m_settingsSummary = nullptr;
    QFrame* m_menuRule = nullptr;
    LoadPanel* m_loadPanel = nullptr;
    TerminalPage* m_terminalPage = nullptr;
    SettingsPage* m_settingsPage = nullptr;
    QPointer<Form2> m_about;
    bool m_activated = false;
    bool m_closed = false;
    bool m_attended = true;
    MessageSink* m_warnings = nullptr;
    QString m_settingsFile = QStringLiteral("Setting.ini");
    // What the close could not do, for the operator.
    QList<Message> m_closeWarnings;
    std::array<QString, LoadCount> m_loadNames;
};

}  // namespace quindrel
