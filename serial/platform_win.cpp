#include "serial/platform.h"

#include <QCoreApplication>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace quindrel::platform {

// The driver marks nothing; Qt Serial Port reports the error instead.
bool markParityErrors(LineHandle) { return false; }

qint64 queuedForLine(LineHandle) { return 0; }

qint64 waitingToRead(LineHandle handle) {
    COMSTAT status{};
    if (!::ClearCommError(handle, nullptr, &status)) return -1;
    return qint64(status.cbInQue);
}

// Qt Serial Port's overlapped reads take the bytes in; the layer reads its buffer.
bool readsFromHandle() { return false; }
bool readsSayWhenEmpty(LineHandle) { return false; }
qint64 readSome(LineHandle, char*, qint64) { return -1; }
bool hasFailed(LineHandle) { return false; }

bool drainLine(LineHandle handle, int timeoutMs) {
    // FlushFileBuffers returns once the driver has sent what it was given
    // and has no time limit, so it runs on a thread of its own with a copy
    // of the handle. Should the line be stuck, its flush is cancelled (a
    // flush of the copy is one of this process's I/O on the port) so that
    // the close frees the port; a driver that ignores that keeps the copy.
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return false;
    auto drained = std::make_shared<std::promise<bool>>();
    std::future<bool> done = drained->get_future();
    std::thread([copy, drained] {
        drained->set_value(::FlushFileBuffers(copy) != 0);
        ::CloseHandle(copy);
    }).detach();
    if (done.wait_for(std::chrono::milliseconds(std::max(0, timeoutMs))) ==
        std::future_status::ready)
        return done.get();
    (void)::CancelIoEx(handle, nullptr);
    return false;
}

// Qt Serial Port's overlapped writes queue every byte; the layer hands them
// over whole.
bool writesToHandle() { return false; }
qint64 writeSome(LineHandle, const char*, qint64) { return -1; }
bool waitWritable(LineHandle, int) { return true; }
// Windows opens a port for one program at a time by itself.
bool lockDevice(LineHandle) { return true; }

namespace {

std::atomic<HANDLE> g_emergencyLine{nullptr};
// The crash's write, set up before any crash: Qt opens the port for
// overlapped I/O, which needs a structure and an event that outlive the
// call should it still be pending when the wait for it gives up.
OVERLAPPED g_emergencyWrite{};
constexpr DWORD EmergencyWaitMs = 1000;

}  // namespace

void setEmergencyLine(LineHandle handle) {
    if (!g_emergencyWrite.hEvent)
        g_emergencyWrite.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_emergencyLine.store(handle);
}

void clearEmergencyLine() { g_emergencyLine.store(nullptr); }

void writeAllOffNow() {
    // Only one crash writes; one on another thread meanwhile finds no line.
    const HANDLE line = g_emergencyLine.exchange(nullptr);
    if (!line || !g_emergencyWrite.hEvent) return;
    // Behind whatever Windows already holds for the line; what Qt still
    // held itself is lost with it.
    ::ResetEvent(g_emergencyWrite.hEvent);
    DWORD written = 0;
    if (!::WriteFile(line, "T0000", 5, &written, &g_emergencyWrite) &&
        ::GetLastError() == ERROR_IO_PENDING)
        (void)::WaitForSingleObject(g_emergencyWrite.hEvent, EmergencyWaitMs);
}

// A COM port is not a file to look at: the open says why it fails.
QString accessProblem(const QString&) { return {}; }
qint64 deviceLockHolder(const QString&) { return 0; }

qint64 ownProcessId() { return QCoreApplication::applicationPid(); }

// No lock file names a process here, so whether one runs never matters.
bool processAlive(qint64) { return true; }

// Windows opens a COM port for one program at a time by itself and keeps no
// lock files. None are looked at either: under Wine the POSIX lock folders
// are the host's own, where another program's stale lock for a device
// would keep the port from ever opening.
QStringList lockFolders() { return {}; }

LockLook lookAtLock(const QString&) { return {}; }

StaleRemoval removeIfStale(const QString&, const std::function<bool(const QByteArray&)>&) {
    return StaleRemoval::Removed;  // there is nothing to remove
}

QString systemPortName(int port) { return QStringLiteral("COM") + QString::number(port); }

}  // namespace quindrel::platform
