#pragma once

#include "support/patience.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <termios.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace quindrel::test {

// Plays the board on a pseudo-terminal: holds the master, links the slave as
// port n under a private XDG_CONFIG_HOME and reads back what was applied.
class PtyBoard {
public:
    explicit PtyBoard(int port = 1);
    ~PtyBoard();
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    [[nodiscard]] bool isValid() const { return m_master >= 0; }
    [[nodiscard]] QString slavePath() const { return m_slavePath; }
    [[nodiscard]] QString configHome() const { return m_config.path(); }

    // What the console has written, as soon as there are at least `atLeast`
    // bytes, while the Qt event loop runs; with `atLeast` 0, all that came
    // within `ms` (to show that nothing did).
    [[nodiscard]] QByteArray readWire(int atLeast, int ms = Patience);
    // A far end that reads on a thread of its own from now on, at
    // `bytesPerSecond` on average (0: as fast as bytes come), as a board on a
    // slow line takes them; what it read is kept for readSoFar(). Reading the
    // wire on the test's thread (readWire) is for boards without one.
    void startReader(int bytesPerSecond);
    void setReaderRate(int bytesPerSecond) { m_readerRate = bytesPerSecond; }
    [[nodiscard]] QByteArray readSoFar() const;
    // The clock of arrivalMs(): a monotonic one, in milliseconds.
    [[nodiscard]] static qint64 nowMs();
    // When the reader took byte `offset` of readSoFar(); -1 before it came.
    [[nodiscard]] qint64 arrivalMs(qsizetype offset) const;
    // Waits until what the reader took from byte `from` on ends with
    // `tail`; what it took from there.
    [[nodiscard]] QByteArray readerWaitFor(qsizetype from, const QByteArray& tail,
                                           int ms = Patience) const;
    void stopReader();
    // Sends bytes as the board.
    bool send(const QByteArray& bytes);
    // Waits until the system holds at least `bytes` bytes for the console to
    // read: a pty hands written bytes over a moment later.
    bool waitUntilWaiting(int bytes, int ms = Patience) const;
    // Waits until at least `bytes` of what the console wrote wait for the
    // board to read them.
    bool waitUntilHolding(int bytes, int ms = Patience) const;
    // The same from a thread of the test's own: it waits on the pty alone,
    // not on the event loop.
    bool sendFromThread(const QByteArray& bytes);
    // The line as the console left it.
    [[nodiscard]] termios lineSettings() const;
    [[nodiscard]] static speed_t baudOf(const termios& t);
    // Closes the master: the device goes away under the console, and the
    // port's link dangles.
    void hangUp();
    // Hangs the line up under whoever has it open, as a modem's carrier
    // drop does, while the device stays: the console's port closes, and the
    // same device may be opened again. Needs CAP_SYS_ADMIN; false without.
    bool hangUpInPlace();
    // The line takes nothing more from the console, as flow control holds
    // a line (true), or takes again (false).
    bool holdOutput(bool hold);
    // A fresh pty in place of the old one, linked under the same name.
    bool replug();
    // Links another port number to a path (for example one that does not exist).
    void link(int port, const QString& target);

private:
    bool openPty();

    QTemporaryDir m_config;
    int m_port;
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QByteArray m_oldConfigHome;
    bool m_hadConfigHome = false;
    std::thread m_reader;
    std::atomic<bool> m_readerStop{false};
    std::atomic<int> m_readerRate{0};
    mutable std::mutex m_readMutex;
    QByteArray m_read;
    // For each read, the size of m_read after it and its moment.
    QList<QPair<qsizetype, qint64>> m_arrivals;
};

}  // namespace quindrel::test
