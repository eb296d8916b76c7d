#include "scripting/pipeserver_win.h"

#include "core/systemerror_win.h"
#include "scripting/pipenames.h"

#include <QMetaObject>

#include <windows.h>

#include <sddl.h>

#include <array>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace quindrel {

namespace {

// What the window's thread posts to the completion port, beside the I/O.
constexpr ULONG_PTR WakeKey = 1;  // queued output, ends, a reader to resume
constexpr ULONG_PTR StopKey = 2;
constexpr ULONG_PTR FirstKey = 3;  // the lock is held: open the first console's pipe
// Each read takes this much at most, and each write hands the pipe this
// much or one whole line.
constexpr DWORD ChunkBytes = 64 * 1024;
// Lines of one client handed to the window's thread and not yet answered;
// past this the client is read no further until they are.
constexpr qint64 MaxHanded = 4 * 1024 * 1024;
// A listener that could not be made is tried again this often.
constexpr DWORD ListenRetryMs = 1000;
// How long the stop waits for the cancelled I/O to come back.
constexpr DWORD StopWaitMs = 1000;

std::wstring wide(const QString& text) { return text.toStdWString(); }

// One instance of a pipe: listening, then one client's.
struct Instance {
    quint64 id = 0;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    bool first = false;  // of the first console's pipe
    bool connected = false;
    bool reading = false;
    bool writing = false;
    bool paused = false;  // read no further until the window catches up
    bool cutOff = false;  // sent a line too long: read no further at all
    bool gone = false;    // told gone, or never connected and closed
    int pending = 0;      // overlapped operations under way
    OVERLAPPED connectOv{};
    OVERLAPPED readOv{};
    OVERLAPPED writeOv{};
    std::array<char, ChunkBytes> buffer{};
    QByteArray partial;  // a line begun
    QByteArray out;      // the write under way
};

}  // namespace

struct PipeServer::Io {
    // What the window's thread and the pipes' thread share, under `mutex`.
    struct Shared {
        QList<QByteArray> outbox;
        bool endWhenWritten = false;
        bool endNow = false;
        qint64 handed = 0;
    };

    PipeServer* owner = nullptr;
    HANDLE port = nullptr;
    HANDLE stopLine = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    SECURITY_ATTRIBUTES attributes{};
    std::wstring ownName, firstName, lockName;
    std::thread thread, line;

    std::mutex mutex;
    std::unordered_map<quint64, Shared> shared;
    bool wakePosted = false;

    // The pipes' thread's own.
    std::map<quint64, std::unique_ptr<Instance>> instances;
    quint64 nextId = 1;
    bool ownListening = false;
    bool firstHeld = false;
    bool firstListening = false;

    ~Io() {
        if (stopLine) ::CloseHandle(stopLine);
        if (port) ::CloseHandle(port);
        if (security) ::LocalFree(security);
    }

    template <typename F>
    void post(F&& f) {
        QMetaObject::invokeMethod(owner, std::forward<F>(f), Qt::QueuedConnection);
    }

    void wake() {
        {
            const std::lock_guard lock(mutex);
            if (wakePosted) return;
            wakePosted = true;
        }
        ::PostQueuedCompletionStatus(port, 0, WakeKey, nullptr);
    }

    // A listening instance of the own pipe or the first console's; the
    // error code when there is none.
    DWORD listen(bool first) {
        const std::wstring& name = first ? firstName : ownName;
        // The first instance of a name must be this program's: another
        // program that made it first is not joined.
        const bool firstInstance = !hasInstance(first);
        auto instance = std::make_unique<Instance>();
        instance->id = nextId++;
        instance->first = first;
        instance->pipe = ::CreateNamedPipeW(
            name.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                (firstInstance ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, ChunkBytes, ChunkBytes, 0, &attributes);
        if (instance->pipe == INVALID_HANDLE_VALUE) return ::GetLastError();
        Instance* raw = instance.get();
        if (!::CreateIoCompletionPort(raw->pipe, port, reinterpret_cast<ULONG_PTR>(raw), 0)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(raw->pipe);
            return error;
        }
        instances.emplace(raw->id, std::move(instance));
        (first ? firstListening : ownListening) = true;
        if (::ConnectNamedPipe(raw->pipe, &raw->connectOv) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            ++raw->pending;
        } else if (::GetLastError() == ERROR_PIPE_CONNECTED) {
            // The client came between the two calls: no completion follows.
            connected(*raw);
        } else {
            const DWORD error = ::GetLastError();
            (first ? firstListening : ownListening) = false;
            raw->gone = true;
            reap(raw->id);
            return error;
        }
        return ERROR_SUCCESS;
    }

    bool hasInstance(bool first) const {
        for (const auto& [id, instance] : instances)
            if (instance->first == first && !instance->gone) return true;
        return false;
    }

    void connected(Instance& c) {
        (c.first ? firstListening : ownListening) = false;
        c.connected = true;
        {
            const std::lock_guard lock(mutex);
            shared[c.id];
        }
        const quint64 id = c.id;
        PipeServer* server = owner;
        post([server, id] { server->came(id); });
        startRead(c);
        // The next client's instance, made while this one holds the name.
        (void)listen(c.first);
    }

    // An overlapped read or write called: under way (its completion comes
    // through the port, even when it is done at once), or the client lost.
    void begun(Instance& c, BOOL called, bool& underWay) {
        if (called || ::GetLastError() == ERROR_IO_PENDING) {
            underWay = true;
            ++c.pending;
        } else {
            lose(c);
        }
    }

    void startRead(Instance& c) {
        if (c.gone || c.reading || c.paused || c.cutOff) return;
        begun(c, ::ReadFile(c.pipe, c.buffer.data(), ChunkBytes, nullptr, &c.readOv), c.reading);
    }

    void readDone(Instance& c, DWORD bytes, DWORD error) {
        c.reading = false;
        if (error != ERROR_SUCCESS) return lose(c);
        c.partial.append(c.buffer.data(), qsizetype(bytes));
        QList<QByteArray> lines;
        qint64 size = 0;
        qsizetype start = 0;
        for (qsizetype end; (end = c.partial.indexOf('\n', start)) >= 0; start = end + 1) {
            lines.append(c.partial.mid(start, end - start));
            size += end - start + 1;
        }
        c.partial.remove(0, start);
        const quint64 id = c.id;
        PipeServer* server = owner;
        if (!lines.isEmpty()) {
            {
                const std::lock_guard lock(mutex);
                Shared& s = shared[id];
                s.handed += size;
                c.paused = s.handed > MaxHanded;
            }
            post([server, id, lines, size] { server->linesFrom(id, lines, size); });
        }
        if (c.partial.size() > PipeService::MaxLine) {
            // Read no further: the service tells the client, and ends it.
            c.partial.clear();
            c.cutOff = true;
            post([server, id] { server->tooLong(id); });
            return;
        }
        startRead(c);
    }

    void startWrite(Instance& c) {
        if (c.gone || c.writing || !c.connected) return;
        bool endNow = false;
        {
            const std::lock_guard lock(mutex);
            Shared& s = shared[c.id];
            while (!s.outbox.isEmpty() &&
                   (c.out.isEmpty() || c.out.size() + s.outbox.first().size() <= ChunkBytes))
                c.out += s.outbox.takeFirst();
            endNow = c.out.isEmpty() && s.endWhenWritten;
        }
        if (endNow) return lose(c);
        if (c.out.isEmpty()) return;
        begun(c, ::WriteFile(c.pipe, c.out.constData(), DWORD(c.out.size()), nullptr, &c.writeOv),
              c.writing);
    }

    void writeDone(Instance& c, DWORD bytes, DWORD error) {
        c.writing = false;
        c.out.clear();
        if (error != ERROR_SUCCESS) return lose(c);
        const quint64 id = c.id;
        PipeServer* server = owner;
        post([server, id, bytes] { server->taken(id, qint64(bytes)); });
        startWrite(c);
    }

    // The client has gone, or is to be: told once, and its I/O cancelled;
    // the instance goes once the last of it has come back.
    void lose(Instance& c) {
        if (c.gone) return;
        c.gone = true;
        if (!c.connected) (c.first ? firstListening : ownListening) = false;
        ::CancelIoEx(c.pipe, nullptr);
        if (!c.connected) return;
        const quint64 id = c.id;
        PipeServer* server = owner;
        post([server, id] { server->left(id); });
    }

    void reap(quint64 id) {
        const auto it = instances.find(id);
        if (it == instances.end() || !it->second->gone || it->second->pending > 0) return;
        ::CloseHandle(it->second->pipe);
        if (it->second->connected) {
            const std::lock_guard lock(mutex);
            shared.erase(id);
        }
        instances.erase(it);
    }

    // What the window's thread asked for: writes, ends, readers to resume.
    void serve() {
        struct Ask {
            bool endNow, resume;
        };
        std::map<quint64, Ask> asks;
        {
            const std::lock_guard lock(mutex);
            wakePosted = false;
            for (auto& [id, s] : shared) asks[id] = {s.endNow, s.handed <= MaxHanded};
        }
        for (const auto& [id, ask] : asks) {
            const auto it = instances.find(id);
            if (it == instances.end()) continue;
            Instance& c = *it->second;
            if (ask.endNow) {
                lose(c);
            } else {
                if (c.paused && ask.resume) {
                    c.paused = false;
                    startRead(c);
                }
                startWrite(c);
            }
            reap(id);
        }
    }

    void run() {
        for (;;) {
            const bool missing = !ownListening || (firstHeld && !firstListening);
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* ov = nullptr;
            const BOOL ok = ::GetQueuedCompletionStatus(port, &bytes, &key, &ov,
                                                        missing ? ListenRetryMs : INFINITE);
            const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
            if (!ov) {
                if (!ok && error != WAIT_TIMEOUT) break;
                if (key == StopKey) break;
                if (key == FirstKey) firstHeld = true;
                if (key == WakeKey) serve();
                if (!ownListening) (void)listen(false);
                if (firstHeld && !firstListening) (void)listen(true);
                continue;
            }
            Instance& c = *reinterpret_cast<Instance*>(key);
            --c.pending;
            if (ov == &c.connectOv) {
                if (error == ERROR_SUCCESS && !c.gone)
                    connected(c);
                else
                    lose(c);
            } else if (ov == &c.readOv) {
                readDone(c, bytes, error);
            } else if (ov == &c.writeOv) {
                writeDone(c, bytes, error);
            }
            reap(c.id);
        }
        // Every client cut off, and what was under way back before the
        // handles close.
        for (auto& [id, c] : instances) {
            c->gone = true;
            ::CancelIoEx(c->pipe, nullptr);
        }
        const ULONGLONG until = ::GetTickCount64() + StopWaitMs;
        const auto pending = [this] {
            for (const auto& [id, c] : instances)
                if (c->pending > 0) return true;
            return false;
        };
        while (pending() && ::GetTickCount64() < until) {
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* ov = nullptr;
            ::GetQueuedCompletionStatus(port, &bytes, &key, &ov, DWORD(until - ::GetTickCount64()));
            if (ov) --reinterpret_cast<Instance*>(key)->pending;
        }
        // One the system has not given back yet keeps its memory, which the
        // system may still write to.
        for (auto& [id, c] : instances) {
            ::CloseHandle(c->pipe);
            if (c->pending > 0) (void)c.release();
        }
        instances.clear();
    }

    // Waits in line for the first console's lock; `first` says whether it
    // was free at once. Holds it until the stop.
    void waitInLine(std::promise<bool> first) {
        HANDLE lock = ::CreateMutexW(&attributes, FALSE, lockName.c_str());
        if (!lock) {
            first.set_value(false);
            return;
        }
        const HANDLE both[2] = {lock, stopLine};
        const auto holds = [](DWORD w) { return w == WAIT_OBJECT_0 || w == WAIT_ABANDONED_0; };
        bool held = holds(::WaitForMultipleObjects(2, both, FALSE, 0));
        first.set_value(held);
        if (!held) {
            held = holds(::WaitForMultipleObjects(2, both, FALSE, INFINITE));
            if (held) ::PostQueuedCompletionStatus(port, 0, FirstKey, nullptr);
        }
        // Given up once the pipes' thread has closed the first console's pipe.
        if (held) {
            ::WaitForSingleObject(stopLine, INFINITE);
            ::ReleaseMutex(lock);
        }
        ::CloseHandle(lock);
    }
};

PipeServer::PipeServer(QObject* parent) : QObject(parent) {}

PipeServer::~PipeServer() { shutDown(); }

PipeServer::Start PipeServer::start(PipeService& service, const QString& ownPipe,
                                    const QString& firstPipe, const QString& lock, QString* why) {
    m_service = &service;
    auto io = std::make_unique<Io>();
    io->owner = this;
    io->ownName = wide(ownPipe);
    io->firstName = wide(firstPipe);
    io->lockName = wide(lock);
    const std::wstring sddl = wide(userOnlySddl());
    if (currentUserSid().isEmpty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                          sddl.c_str(), SDDL_REVISION_1, &io->security, nullptr)) {
        *why = QStringLiteral("no access list for this user alone: %1")
                   .arg(systemErrorText(::GetLastError()));
        return Start::Failed;
    }
    io->attributes = {sizeof(SECURITY_ATTRIBUTES), io->security, FALSE};
    io->port = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    io->stopLine = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!io->port || !io->stopLine) {
        *why = systemErrorText(::GetLastError());
        return Start::Failed;
    }
    if (const DWORD error = io->listen(false); error != ERROR_SUCCESS) {
        if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) return Start::NameTaken;
        *why = QStringLiteral("%1: %2").arg(ownPipe, systemErrorText(error));
        return Start::Failed;
    }
    std::promise<bool> free;
    std::future<bool> wasFree = free.get_future();
    io->line = std::thread(
        [raw = io.get(), free = std::move(free)]() mutable { raw->waitInLine(std::move(free)); });
    // Open before the first script can ask for it.
    bool first = wasFree.get();
    if (first) {
        io->firstHeld = true;
        first = io->listen(true) == ERROR_SUCCESS;
    }
    io->thread = std::thread([raw = io.get()] { raw->run(); });
    m_io = std::move(io);
    return first ? Start::First : Start::Queued;
}

void PipeServer::stop() {
    shutDown();
    // Each client has gone for the service, and any ping it waited for.
    const QHash<quint64, Client> clients = std::exchange(m_clients, {});
    for (auto it = clients.cbegin(); it != clients.cend(); ++it) {
        for (const auto& ping : it->pings) ping.second(false);
        if (m_service) m_service->clientLeft(it.key());
    }
}

void PipeServer::shutDown() {
    m_stopped = true;
    if (!m_io) return;
    if (m_io->thread.joinable()) {
        ::PostQueuedCompletionStatus(m_io->port, 0, StopKey, nullptr);
        m_io->thread.join();
    }
    ::SetEvent(m_io->stopLine);
    if (m_io->line.joinable()) m_io->line.join();
    m_io.reset();
}

void PipeServer::send(quint64 client, const QByteArray& bytes) {
    const auto it = m_clients.find(client);
    if (m_stopped || it == m_clients.end() || bytes.isEmpty()) return;
    it->queued += bytes.size();
    {
        const std::lock_guard lock(m_io->mutex);
        // Gone on the pipe's side, which the window's thread hears next.
        const auto shared = m_io->shared.find(client);
        if (shared == m_io->shared.end()) return;
        shared->second.outbox.append(bytes);
    }
    m_io->wake();
}

void PipeServer::end(quint64 client, bool now) {
    if (m_stopped || !m_clients.contains(client)) return;
    {
        const std::lock_guard lock(m_io->mutex);
        const auto shared = m_io->shared.find(client);
        if (shared == m_io->shared.end()) return;
        (now ? shared->second.endNow : shared->second.endWhenWritten) = true;
    }
    m_io->wake();
}

qint64 PipeServer::waiting(quint64 client) const {
    const auto it = m_clients.find(client);
    return it == m_clients.end() ? 0 : it->queued - it->taken;
}

void PipeServer::whenTaken(quint64 client, std::function<void(bool)> taken) {
    const auto it = m_clients.find(client);
    if (it == m_clients.end()) return taken(false);
    if (it->taken >= it->queued) return taken(true);
    it->pings.append({it->queued, std::move(taken)});
}

void PipeServer::came(quint64 client) {
    if (m_stopped) return;
    m_clients.insert(client, {});
    m_service->clientCame(client);
}

void PipeServer::linesFrom(quint64 client, const QList<QByteArray>& lines, qint64 bytes) {
    if (m_stopped || !m_clients.contains(client)) return;
    for (const QByteArray& line : lines) m_service->lineFrom(client, line);
    bool resume = false;
    {
        const std::lock_guard lock(m_io->mutex);
        if (const auto shared = m_io->shared.find(client); shared != m_io->shared.end()) {
            Io::Shared& s = shared->second;
            resume = s.handed > MaxHanded && s.handed - bytes <= MaxHanded;
            s.handed -= bytes;
        }
    }
    if (resume) m_io->wake();
}

void PipeServer::tooLong(quint64 client) {
    if (m_stopped || !m_clients.contains(client)) return;
    m_service->lineTooLong(client);
}

void PipeServer::left(quint64 client) {
    const auto it = m_clients.find(client);
    if (m_stopped || it == m_clients.end()) return;
    const auto pings = std::move(it->pings);
    m_clients.erase(it);
    for (const auto& ping : pings) ping.second(false);
    m_service->clientLeft(client);
}

void PipeServer::taken(quint64 client, qint64 bytes) {
    const auto it = m_clients.find(client);
    if (m_stopped || it == m_clients.end()) return;
    it->taken += bytes;
    while (!it->pings.isEmpty() && it->pings.first().first <= it->taken) {
        const auto answered = it->pings.takeFirst().second;
        answered(true);
    }
}

}  // namespace quindrel
