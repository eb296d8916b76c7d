#pragma once

#include "support/patience.h"

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

namespace quindrel::e2e {

using quindrel::test::Patience;

// A private X server (Xvfb) for the run, with no window manager. Each wait
// below says on the test's output what it waited for when its deadline passes.
// From the first one on, the programs the test starts are out of the login's
// reach: no session bus but a SessionBus of the test's, and a runtime folder
// of the test's own.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    [[nodiscard]] bool isRunning() const { return !m_display.isEmpty(); }
    // Kills the server at once, as a crash would.
    void kill();
    [[nodiscard]] const QString& display() const { return m_display; }

    // Runs an X client (xdotool, xclip, import) on this display.
    QByteArray run(const QString& program, const QStringList& args, int* exitCode = nullptr) const;
    // A shown (mapped) window's id by its exact title, waiting up to `ms`;
    // with `pid`, that process's window of the title only (several consoles
    // on one display show the same one).
    [[nodiscard]] QString findWindow(const QString& title, int ms = Patience, qint64 pid = 0) const;
    // Where a window stands on the screen.
    [[nodiscard]] QRect geometry(const QString& window) const;
    [[nodiscard]] QImage screenshot() const;
    [[nodiscard]] QString clipboard() const;
    // Puts text on the clipboard, as a program it was copied from would:
    // xclip serves it until another copy replaces it or the server ends.
    [[nodiscard]] bool setClipboard(const QByteArray& text) const;
    // Waits until the pixel at a screen point has the colour, or the deadline passes.
    [[nodiscard]] bool waitForPixel(QPoint screen, QRgb colour, int ms = Patience) const;
    // Waits until some pixel of the screen rectangle is dark (text drawn there).
    [[nodiscard]] bool waitForInk(const QRect& screen, int ms = Patience) const;
    // Waits until no visible window has the title.
    [[nodiscard]] bool waitForNoWindow(const QString& title, int ms = Patience) const;
    // True when no window with the title is shown during the next `ms`.
    [[nodiscard]] bool noWindowFor(const QString& title, int ms) const;
    // The text of the box at a screen point of a window, through select-all
    // and copy, tried again until it reads `expected` or the deadline
    // passes; the last text read.
    [[nodiscard]] QString copyText(const QString& window, QPoint screen, const QString& expected,
                                   int ms = Patience) const;
    // A message box's text, copied as copyText() does, once it holds
    // `part` or the deadline passes.
    [[nodiscard]] QString messageText(const QString& box, const QString& part,
                                      int ms = Patience) const;

    void click(QPoint screen) const;
    // Key names as xdotool takes them ("alt+s", "ctrl+a", "Return"), to
    // whichever window has the focus: focus() first.
    void keys(const QString& names) const;
    void type(const QString& text) const;
    // Gives a window the input focus and waits until the server says it has
    // it; false if it never does.
    [[nodiscard]] bool focus(const QString& window) const;

private:
    QProcess m_xvfb;
    QString m_display;
};

// A session bus of the test's own, in the environment of every process the
// test starts while it runs; without one they have none (see XServer).
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    [[nodiscard]] bool isRunning() const { return !m_address.isEmpty(); }
    [[nodiscard]] qint64 pid() const { return m_daemon.processId(); }

private:
    QProcess m_daemon;
    QByteArray m_address;
};

// The console program as an operator starts it: its own working directory,
// the caller's environment (and so its port links).
class RunningConsole {
public:
    RunningConsole(const XServer& x, const QString& workDir, const QStringList& args = {});
    ~RunningConsole();

    // Before start: the environment the console gets, and its standard
    // error kept for errors() instead of passed on.
    void setEnv(const QString& name, const QString& value);
    void unsetEnv(const QString& name);
    void keepErrors() { m_process.setProcessChannelMode(QProcess::SeparateChannels); }
    [[nodiscard]] QByteArray errors();

    // Waits until the window is shown and its first activation has painted
    // the indicators off.
    [[nodiscard]] bool start();
    // Waits until the window is shown, not for its paint: for a console
    // whose first words are a box, which may open over the indicators
    // before they are looked at.
    [[nodiscard]] bool startShown();
    [[nodiscard]] bool waitForExit(int ms = Patience);
    // Asks the process to stop, as the system does at shutdown (SIGTERM).
    void terminate() { m_process.terminate(); }
    [[nodiscard]] bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }
    [[nodiscard]] bool crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }
    [[nodiscard]] const QString& window() const { return m_window; }

    // Places in the client area, whose corner stands at 308, 189.
    static constexpr QPoint ClientOrigin{308, 189};
    void click(QPoint client) const { m_x.click(ClientOrigin + client); }
    // Keys and text to the window once it has the focus; false, and nothing
    // sent, when it could not be given the focus.
    [[nodiscard]] bool keys(const QString& names) const;
    [[nodiscard]] bool type(const QString& text) const;
    // The text of a box, through select-all and copy, tried again until it
    // reads `expected` or the deadline passes; the last text read.
    [[nodiscard]] QString copyText(QPoint client, const QString& expected, int ms = Patience) const;
    // A command of any length pasted into the command box from the
    // clipboard and sent with Enter, as an operator does a long one.
    [[nodiscard]] bool pasteCommand(const QByteArray& text) const;
    [[nodiscard]] QRgb pixel(QPoint client) const;
    // A point inside load k's indicator, clear of its caption.
    [[nodiscard]] static QPoint indicator(int k);
    // Waits until the indicators are red exactly for `on` and black for the
    // rest (the repaint may follow the frame on the wire by a moment); what
    // is still wrong at the deadline, or nothing.
    [[nodiscard]] QString wrongIndicators(const QList<int>& on, int ms = Patience) const;
    // The window as shown, once two grabs in a row agree.
    [[nodiscard]] QImage grab() const;
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    // As start(), waiting up to `ms` for the window: a start that loads a
    // platform theme and its fonts takes longer on a busy machine.
    [[nodiscard]] bool startWithin(int ms);

private:
    const XServer& m_x;
    QProcess m_process;
    QString m_window;
    QByteArray m_errors;
};

// A command of about `bytes` bytes, numbers and spaces, to tell its pieces apart.
[[nodiscard]] QByteArray longCommand(qsizetype bytes);

// The console's own lines on standard error, without what the toolkit adds
// about the environment (XDG_RUNTIME_DIR and the like).
[[nodiscard]] QList<QByteArray> consoleLines(const QByteArray& errors);

// Places in the client area, from the window's layout: load k's "1"
// button, the tab of page 0 to 2, the boxes and fields.
[[nodiscard]] QPoint onButton(int k);
[[nodiscard]] constexpr QPoint tab(int page) { return {4 + 114 * page + 57, 19}; }
inline constexpr QPoint PortField{173, 86}, BaudField{173, 118}, ParityField{173, 150},
    DataBitsField{173, 182}, StopBitsField{173, 214}, DelayField{122, 300}, CommandBox{208, 75},
    ReceiveLog{232, 218}, ReceiveLogTopLeft{12, 104}, StatusBox{80, 363}, SummaryBox{310, 363};

// An indicator's colours, off and on.
inline constexpr QRgb Black = qRgb(0, 0, 0);
inline constexpr QRgb Red = qRgb(255, 0, 0);

}  // namespace quindrel::e2e
