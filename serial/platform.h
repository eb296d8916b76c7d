#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <future>
#include <optional>
#include <utility>

// What the serial layer asks of the operating system, one file per
// platform: the line's queues and its drain, how received errors are
// marked, writes that never wait, processes and files for port locks, and
// how ports are named.
namespace quindrel::platform {

// An open port's handle as the system knows it: a descriptor, or a HANDLE.
using LineHandle = decltype(std::declval<QSerialPort&>().handle());

// Has the system mark bytes received with a parity or framing error in the
// stream (a "\377\0" before each), where it would drop them otherwise.
[[nodiscard]] bool markParityErrors(LineHandle handle);
// Bytes the system holds for the line and has not yet sent; 0 when unknown.
[[nodiscard]] qint64 queuedForLine(LineHandle handle);
// Bytes the system has received and not yet handed over; -1 when unknown.
[[nodiscard]] qint64 waitingToRead(LineHandle handle);

// Whether the serial layer reads the handle itself when it is asked for what
// has come (readSome); where not, Qt Serial Port reads into its own buffer
// as the bytes arrive, waking the thread each time.
[[nodiscard]] bool readsFromHandle();
// Has a read with nothing waiting say so, rather than end the stream as it
// would for a device that has gone: the reads of an open port that never wait.
[[nodiscard]] bool readsSayWhenEmpty(LineHandle handle);
// Whether the handle reports an error or a hang-up: the device has gone.
[[nodiscard]] bool hasFailed(LineHandle handle);
// Takes up to `size` received bytes without waiting: the number taken, 0
// when none waits, -1 when the device has gone or failed.
[[nodiscard]] qint64 readSome(LineHandle handle, char* into, qint64 size);
// Starts the wait until what the system holds for the line has left the
// UART, on a thread of its own with a copy of the handle: the future is
// ready once it has (true) or the wait failed (false). Should the line be
// stuck, the thread is left to it.
[[nodiscard]] std::shared_future<bool> startDrainLine(LineHandle handle);
// The same, waiting at most `timeoutMs`; false when the time ran out.
[[nodiscard]] bool drainLine(LineHandle handle, int timeoutMs);

// Whether the serial layer hands its writes to the handle itself, as the
// line takes them (writeSome); where not, Qt Serial Port's own buffer takes
// each write whole and never refuses bytes.
[[nodiscard]] bool writesToHandle();
// Hands up to `size` bytes to the system for the line without waiting: the
// number it took, 0 when its buffer is full for now, -1 when the device
// failed (it has gone).
[[nodiscard]] qint64 writeSome(LineHandle handle, const char* bytes, qint64 size);
// Waits, at most `timeoutMs`, until the system says it takes bytes for the
// line again; false only when the device failed.
[[nodiscard]] bool waitWritable(LineHandle handle, int timeoutMs);
// Holds an advisory lock on the open device until it closes, as picocom and
// other consoles do: false when another open of it holds one.
[[nodiscard]] bool lockDevice(LineHandle handle);

// A device node as the system knows it: its device number, its inode and
// when its status last changed (as it was made), so that a node made anew
// under an old name (a pty's number given to another pty, an adapter
// plugged in again) is told from the one that was opened.
struct NodeId {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 changedNs = 0;
    friend bool operator==(const NodeId&, const NodeId&) = default;
};
// The node of an open line; the node a path leads to now (links
// followed), nothing when it leads to none. Where nodes cannot be told
// apart (COM ports) every one is the same empty node.
[[nodiscard]] std::optional<NodeId> nodeOf(LineHandle handle);
[[nodiscard]] std::optional<NodeId> nodeAt(const QString& path);

// The lines a crash still writes the all-off frame to, straight from its
// last handler (a signal handler, or the unhandled-exception filter): each
// port while it is open, and a device closed while its board may still
// have loads on, which the crash opens again at its path, only while the
// path leads to the same node and no other program holds it, with the line
// settings of its last open. A few at most; the oldest closed one makes
// room for a new line.
inline constexpr int EmergencyLines = 4;
// How long a line whose output was cut, perhaps in the middle of a message,
// stays quiet before the all-off frame, so that the board drops the torn
// message and takes the frame.
inline constexpr int CutQuietMs = 50;
// A port just opened at `path` (its line set up): kept with its node and
// line settings, and the lock file another program would hold it by.
void setEmergencyLine(LineHandle handle, const QString& path = {}, const QString& lockFile = {});
// The port is closing: its entry stays as a closed device, not written to
// until armed.
void clearEmergencyLine(LineHandle handle);
// Whether the crash opens the closed device at that path and node again
// for the all-off frame: while its board may still have loads on.
void armEmergencyDevice(const QString& path, const NodeId& node, bool armed);
// Writes T0000 whole to each of those lines, after discarding what the
// system still holds for it, with nothing but async-signal-safe calls.
void writeAllOffNow();

// What keeps this user from opening the device, seen without opening it:
// "missing" (no such file, or a UART node with no UART behind it),
// "permission denied" with the group to join where joining it would help,
// or empty when nothing is seen.
[[nodiscard]] QString accessProblem(const QString& devicePath);
// The process holding a lock on the device itself, as the system lists its
// locks (flock, as picocom takes, or a record lock); 0 when none is known.
[[nodiscard]] qint64 deviceLockHolder(const QString& devicePath);

[[nodiscard]] qint64 ownProcessId();
// Whether a process with this id runs (ours to signal or not).
[[nodiscard]] bool processAlive(qint64 pid);

// The folders Qt Serial Port keeps its port locks in, in the order it
// tries them; none where ports have no lock files.
[[nodiscard]] QStringList lockFolders();
// A lock file as seen without blocking and without following a link: only
// a plain file is read (a FIFO, a link or a folder in its place is Other).
struct LockLook {
    enum class Kind { Missing, Plain, Other };
    Kind kind = Kind::Missing;
    QByteArray content;  // a plain file's first bytes
};
[[nodiscard]] LockLook lookAtLock(const QString& path);
enum class StaleRemoval { Removed, Kept, Changed };
// Removes the lock file when `stale` says its content is stale, so that of
// two takers at the same moment one removes it and the other sees that:
// the file is held by its advisory lock (Qt Serial Port's own lock files
// hold it while in use), read and judged, and removed only while its name
// still names it. Kept when it is not stale, held or not a plain file;
// Changed when the name came to name another file, or none, meanwhile.
[[nodiscard]] StaleRemoval removeIfStale(const QString& path,
                                         const std::function<bool(const QByteArray&)>& stale);

// The system's own name for port n: COMn, or /dev/ttyS<n-1>.
[[nodiscard]] QString systemPortName(int port);
// Where a per-user link names port n's device (not on Windows, where a
// file of the user's names its COM port):
[[nodiscard]] bool isCharacterDevice(const QString& path);
// Whether a device is a terminal, as a serial port is: opened for reading
// without waiting for a carrier and without becoming the controlling
// terminal, and asked for its line settings.
struct TerminalProbe {
    enum class Kind {
        Terminal,
        NotTerminal,
        // The user may not open it (not in its group) or another program
        // holds it: what it is cannot be told.
        NotPermitted,
        Failed,  // no device behind the node, or another error
        // A node that names no one terminal (the pseudo-terminal
        // multiplexer, the opener's own terminal), said in `reason`.
        Indirect,
    };
    Kind kind = Kind::Failed;
    QString reason;  // the system's words for why it could not be opened
    QString group;   // the device's group, for NotPermitted
};
[[nodiscard]] TerminalProbe probeTerminal(const QString& path);
// Makes `link` a symbolic link to `target` in one step: the link names the
// old target or the new one at every moment. False with the reason.
[[nodiscard]] bool placeLink(const QString& link, const QString& target, QString* error);

}  // namespace quindrel::platform
