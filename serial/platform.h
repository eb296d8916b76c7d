#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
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
// Waits, at most `timeoutMs`, until what the system holds for the line has
// left the UART. The wait never holds the caller past its time: should the
// line be stuck, it is left to a thread of its own.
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

// The open line a crash still writes the all-off frame to, straight from
// its last handler (a signal handler, or the unhandled-exception filter):
// set while a port is open, cleared as it closes.
void setEmergencyLine(LineHandle handle);
void clearEmergencyLine();
// Writes T0000 to that line with nothing but async-signal-safe calls.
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
