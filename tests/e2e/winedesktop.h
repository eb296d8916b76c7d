#pragma once

#include "desktop.h"
#include "support/ptyboard.h"
#include "support/runtoend.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace quindrel::e2e {

// Wine starts slowly on a loaded machine, the first time most of all.
inline constexpr int WineMs = 120000;

// Windows programs under Wine as a user runs them, on the test's own X
// server: a fresh private prefix, nothing of the build's environment (no
// WINEPATH: what is tested must carry every DLL itself), and Wine's COM
// ports on the tests' pseudo-terminals. Nothing of Wine outlives it.
class WineDesktop {
public:
    explicit WineDesktop(const XServer& x);
    ~WineDesktop();
    WineDesktop(const WineDesktop&) = delete;
    WineDesktop& operator=(const WineDesktop&) = delete;

    // Whether the prefix was made.
    [[nodiscard]] bool isReady() const { return m_ready; }
    [[nodiscard]] QProcessEnvironment environment() const;
    // Runs a Wine program (wine, wineboot, wineserver) to its end; false
    // when it failed or outlived the deadline.
    [[nodiscard]] bool run(const QString& program, const QStringList& args) const;
    // A Windows program's one-shot command, its output as a prompt shows it.
    [[nodiscard]] test::Ran oneShot(const QString& exe, const QStringList& args) const;
    // Wine's COMn on the board's pty. Wine maps it from its registry when its
    // device services start, which the next program does once this one ends.
    [[nodiscard]] bool mapCom(const QString& com, const test::PtyBoard& board) const;
    [[nodiscard]] bool mapCom(const QString& com, const QString& device) const;
    // Wine's COMn (`com` in lower case: com1) on a device at once, for the
    // programs running now: as a pulled adapter's name goes, so that a pty
    // another program opens under the old name is not taken for the board.
    [[nodiscard]] bool repointCom(const QString& com, const QString& device) const;
    // The user's profile folder in the prefix (C:\users\NAME), as a Unix path.
    [[nodiscard]] QString userFolder() const;
    // The user's application data (%APPDATA%), where the ports' files are.
    [[nodiscard]] QString appData() const;
    // A file's Windows name: C:\... inside the prefix's drive C, Z:\... elsewhere.
    [[nodiscard]] QString windowsPath(const QString& unixPath) const;
    // Unpacks the zip of the Windows build into `folder`, as a user does:
    // its one folder's quindrel.exe, or nothing when that is not what it
    // holds.
    [[nodiscard]] static QString unpackZip(const QString& zip, const QString& folder);

    // Starts the console by `command` (what follows "wine") in `workDir`
    // and waits until its window is shown and its first activation has
    // painted the indicators off: the window, or nothing.
    [[nodiscard]] QString startConsole(QProcess& console, const QStringList& command,
                                       const QString& workDir) const;
    // An operator's session with the console, started by `command` (what
    // follows "wine") in `workDir`, with Setting.ini set up for Comm1 at
    // 9600,N,8,1 in `settingsDir` (the console's start folder; `workDir`
    // when empty) and the board on the port Comm1 names: Connect, the board
    // speaks first, a command and its answer, a burst, and File > Exit. The
    // wire and the receive log's text are checked as the board and the
    // operator see them.
    void boardSession(const QStringList& command, const QString& workDir, test::PtyBoard& board,
                      const QString& settingsDir = {});

private:
    const XServer& m_x;
    QTemporaryDir m_prefix;
    bool m_ready = false;
};

// The Windows build as a user gets it: `zip` unpacked into the empty
// `folder` (its quindrel.exe in `exe`), an X server and a fresh Wine prefix
// of the test's own. Fails the calling test when a step fails.
void setUpZipDesktop(const QString& zip, const QTemporaryDir& folder, std::unique_ptr<XServer>* x,
                     std::unique_ptr<WineDesktop>* wine, QString* exe);

}  // namespace quindrel::e2e
