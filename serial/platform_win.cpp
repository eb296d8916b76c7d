#include "serial/platform.h"

#include <QCoreApplication>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <string>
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

std::shared_future<bool> startDrainLine(LineHandle handle) {
    // FlushFileBuffers returns once the driver has sent what it was given
    // and has no time limit, so it runs on a thread of its own with a copy
    // of the handle.
    auto drained = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> done = drained->get_future().share();
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        drained->set_value(false);
        return done;
    }
    std::thread([copy, drained] {
        drained->set_value(::FlushFileBuffers(copy) != 0);
        ::CloseHandle(copy);
    }).detach();
    return done;
}

bool drainLine(LineHandle handle, int timeoutMs) {
    const std::shared_future<bool> done = startDrainLine(handle);
    if (done.wait_for(std::chrono::milliseconds(std::max(0, timeoutMs))) ==
        std::future_status::ready)
        return done.get();
    // Should the line be stuck, its flush is cancelled (a flush of the copy
    // is one of this process's I/O on the port) so that the close frees the
    // port; a driver that ignores that keeps the copy.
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

std::optional<NodeId> nodeOf(LineHandle) { return NodeId{}; }
// A COM port is not a file to look at: its name is all there is to it.
std::optional<NodeId> nodeAt(const QString&) { return NodeId{}; }

namespace {

// The crash's lines. Only the GUI thread changes an entry, and marks it
// Changing meanwhile; the crash's filter reads only entries that are not.
struct EmergencyEntry {
    enum State { Free, Changing, Open, Closed, Armed };
    std::atomic<int> state{Free};
    HANDLE line = nullptr;
    bool hasLine = false;
    DCB settings{};
    wchar_t path[64] = {};
    quint64 age = 0;
};
EmergencyEntry g_emergency[EmergencyLines];
quint64 g_emergencyAge = 0;
// The crash's writes, set up before any crash: Qt opens the port for
// overlapped I/O, which needs a structure and an event that outlive the
// call should it still be pending when the wait for it gives up.
OVERLAPPED g_emergencyWrite{};
constexpr DWORD EmergencyWaitMs = 1000;
std::atomic<bool> g_emergencyDone{false};

bool sameName(const wchar_t* a, const QString& b) {
    return QString::fromWCharArray(a).compare(b, Qt::CaseInsensitive) == 0;
}

EmergencyEntry* entryFor(const QString& path) {
    EmergencyEntry* free = nullptr;
    EmergencyEntry* oldest = nullptr;
    for (EmergencyEntry& e : g_emergency) {
        const int state = e.state.load();
        if (state != EmergencyEntry::Free && sameName(e.path, path)) return &e;
        if (state == EmergencyEntry::Free && !free) free = &e;
        if ((state == EmergencyEntry::Closed || state == EmergencyEntry::Armed) &&
            (!oldest || e.age < oldest->age))
            oldest = &e;
    }
    return free ? free : oldest;
}

void writeOverlapped(HANDLE line) {
    ::ResetEvent(g_emergencyWrite.hEvent);
    DWORD written = 0;
    if (!::WriteFile(line, "T0000", 5, &written, &g_emergencyWrite) &&
        ::GetLastError() == ERROR_IO_PENDING)
        (void)::WaitForSingleObject(g_emergencyWrite.hEvent, EmergencyWaitMs);
}

}  // namespace

void setEmergencyLine(LineHandle handle, const QString& path, const QString&) {
    if (!g_emergencyWrite.hEvent)
        g_emergencyWrite.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EmergencyEntry* e = entryFor(path);
    if (!e) return;
    e->state.store(EmergencyEntry::Changing);
    e->line = handle;
    e->settings.DCBlength = sizeof e->settings;
    e->hasLine = ::GetCommState(handle, &e->settings) != 0;
    const std::wstring name = path.left(int(std::size(e->path)) - 1).toStdWString();
    std::fill(std::begin(e->path), std::end(e->path), L'\0');
    std::copy(name.begin(), name.end(), e->path);
    e->age = ++g_emergencyAge;
    e->state.store(EmergencyEntry::Open);
}

void clearEmergencyLine(LineHandle handle) {
    for (EmergencyEntry& e : g_emergency) {
        if (e.state.load() != EmergencyEntry::Open || e.line != handle) continue;
        e.state.store(EmergencyEntry::Changing);
        e.line = nullptr;
        e.state.store(EmergencyEntry::Closed);
    }
}

void armEmergencyDevice(const QString& path, const NodeId&, bool armed) {
    for (EmergencyEntry& e : g_emergency) {
        const int state = e.state.load();
        if ((state == EmergencyEntry::Closed || state == EmergencyEntry::Armed) &&
            sameName(e.path, path))
            e.state.store(armed ? EmergencyEntry::Armed : EmergencyEntry::Closed);
    }
}

void writeAllOffNow() {
    // Only one crash writes; one on another thread meanwhile finds it done.
    if (g_emergencyDone.exchange(true) || !g_emergencyWrite.hEvent) return;
    // What Windows still holds for an open line goes first, so that the
    // frame is last; then the line stays quiet a moment, so that a board
    // that was in the middle of a message drops it.
    bool purged = false;
    for (EmergencyEntry& e : g_emergency)
        if (e.state.load() == EmergencyEntry::Open && e.line) {
            (void)::PurgeComm(e.line, PURGE_TXABORT | PURGE_TXCLEAR);
            purged = true;
        }
    if (purged) ::Sleep(DWORD(CutQuietMs));
    for (EmergencyEntry& e : g_emergency) {
        const int state = e.state.load();
        if (state == EmergencyEntry::Open && e.line) {
            writeOverlapped(e.line);
        } else if (state == EmergencyEntry::Armed) {
            // Windows opens a port for one program at a time: one another
            // program holds is not opened.
            const std::wstring device = std::wstring(L"\\\\.\\") + e.path;
            const HANDLE line = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                              nullptr, OPEN_EXISTING, 0, nullptr);
            if (line == INVALID_HANDLE_VALUE) continue;
            if (e.hasLine) (void)::SetCommState(line, &e.settings);
            DWORD written = 0;
            (void)::WriteFile(line, "T0000", 5, &written, nullptr);
            // Left open: the process's end closes it.
        }
    }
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
