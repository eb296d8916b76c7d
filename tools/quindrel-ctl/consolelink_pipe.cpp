// The running console on the user's named pipes (scripting/pipenames.h),
// in the framing of scripting/pipeframing.h.
#include "consolelink.h"
#include "core/systemerror_win.h"
#include "scripting/busnames.h"
#include "scripting/pipeframing.h"
#include "scripting/pipenames.h"

#include <QDeadlineTimer>
#include <QJsonObject>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quindrel {

namespace {

// A connection to one console's pipe, with its own wait for each read and
// write, so that a console that does not answer holds it a bounded time.
class PipeConnection {
public:
    // Line also stands for success in transfer(), where it means that bytes moved, not that a
    // whole line is there.
    enum class Read { Line, TimedOut, Ended };

    // Takes over the pipe handle. The one manual-reset event serves reads and writes alike, so a
    // connection carries one transfer at a time.
    explicit PipeConnection(HANDLE pipe)
        : m_pipe(pipe), m_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~PipeConnection() {
        ::CloseHandle(m_pipe);
        if (m_event) ::CloseHandle(m_event);
    }
    // A copy would close the same two handles a second time.
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // The console's process, for its name.
    [[nodiscard]] qint64 serverProcess() const {
        // 0 when the system cannot tell the process.
        ULONG pid = 0;
        return ::GetNamedPipeServerProcessId(m_pipe, &pid) ? qint64(pid) : 0;
    }

    // True only when every byte went out in time. A write cut off by the deadline may still come
    // back as Line with a smaller count, hence the comparison. The const_cast is there because
    // transfer() takes one pointer type for both directions; WriteFile only reads from it.
    [[nodiscard]] bool write(const QByteArray& bytes, QDeadlineTimer deadline) {
        DWORD done = 0;
        return transfer(false, const_cast<char*>(bytes.constData()), DWORD(bytes.size()), deadline,
                        &done) == Read::Line &&
               done == DWORD(bytes.size());
    }

    // The next line, without its line feed.
    Read readLine(QDeadlineTimer deadline, QByteArray* line) {
        // The buffer is looked at before the pipe, since one read may bring several lines:
        // "a\nb\nc" gives "a", then "b" without another read, and "c" waits for its line feed. On
        // a timeout the unfinished part stays in the buffer for the next call.
        for (;;) {
            if (const qsizetype end = m_buffer.indexOf('\n'); end >= 0) {
                *line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                return Read::Line;
            }
            char chunk[64 * 1024];
            DWORD got = 0;
            const Read read = transfer(true, chunk, sizeof chunk, deadline, &got);
            if (read != Read::Line) return read;
            m_buffer.append(chunk, qsizetype(got));
        }
    }

private:
    // Starts one overlapped read or write and waits for it until the deadline. The system uses ov
    // and data until the operation is over, and both live on the stack here or in the caller, so
    // no path may return while it is pending.
    Read transfer(bool reading, char* data, DWORD size, QDeadlineTimer deadline, DWORD* done) {
        OVERLAPPED ov{};
        ov.hEvent = m_event;
        ::ResetEvent(m_event);
        const BOOL started = reading ? ::ReadFile(m_pipe, data, size, nullptr, &ov)
                                     : ::WriteFile(m_pipe, data, size, nullptr, &ov);
        // ERROR_IO_PENDING is the normal case of an operation still under way; any other error at
        // the start counts as the end of the connection.
        if (!started && ::GetLastError() != ERROR_IO_PENDING) return Read::Ended;
        // A deadline already passed gives a wait of 0: what is ready at once is still taken, and
        // nothing is waited for.
        const DWORD wait = deadline.isForever() ? INFINITE : DWORD(deadline.remainingTime());
        if (::WaitForSingleObject(m_event, wait) != WAIT_OBJECT_0) {
            // What came just before the cancel is kept.
            ::CancelIoEx(m_pipe, &ov);
            // The TRUE waits until the cancelled operation has really finished; without it the
            // system could still write into a buffer that is gone.
            return ::GetOverlappedResult(m_pipe, &ov, done, TRUE) && *done > 0 ? Read::Line
                                                                               : Read::TimedOut;
        }
        return ::GetOverlappedResult(m_pipe, &ov, done, FALSE) ? Read::Line : Read::Ended;
    }

    HANDLE m_pipe;
    HANDLE m_event;
    // Bytes read past the last line handed out, kept from one readLine() to the next.
    QByteArray m_buffer;
};

// A console's pipe, opened; or the error that kept it shut.
struct Opened {
    // Null when the pipe was not opened; error then says why.
    std::unique_ptr<PipeConnection> connection;
    DWORD error = ERROR_SUCCESS;
    // Tells a pipe refused by isUsersOwn() from one the system denied, as both carry
    // ERROR_ACCESS_DENIED.
    bool othersPipe = false;
};

// Whether the pipe is the user's own: another user's program may have
// made a pipe of the name first, which is never written to.
bool isUsersOwn(HANDLE pipe) {
    // Points into descriptor once filled, so it is not freed itself and must not be used after
    // descriptor is.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    wchar_t* text = nullptr;
    // Compared as SID text; a conversion that fails counts as not the user's own.
    const bool own =
        ::ConvertSidToStringSidW(owner, &text) && QString::fromWCharArray(text) == currentUserSid();
    if (text) ::LocalFree(text);
    ::LocalFree(descriptor);
    return own;
}

// Tries again while the pipe is busy, until the deadline. A deadline of 0 makes it a single try,
// which ended() and found() use for a quick look at who holds a name.
Opened open(const QString& consoleName, QDeadlineTimer deadline) {
    const std::wstring path = pipePathOf(consoleName).toStdWString();
    for (;;) {
        // The console may identify this client, and no more.
        HANDLE pipe = ::CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            // Checked before a PipeConnection exists, so no request can go out on the handle
            // first.
            if (!isUsersOwn(pipe)) {
                ::CloseHandle(pipe);
                return {nullptr, ERROR_ACCESS_DENIED, true};
            }
            return {std::make_unique<PipeConnection>(pipe)};
        }
        // Read at once, before another system call can replace it. In the wait below, at least 1
        // ms is asked for because 0 would mean the pipe's default wait. Its result is not needed:
        // another client may take the free instance first, so only the next CreateFileW decides.
        const DWORD error = ::GetLastError();
        // Every instance is taken: the console makes the next at once.
        if (error != ERROR_PIPE_BUSY || deadline.hasExpired()) return {nullptr, error};
        ::WaitNamedPipeW(path.c_str(), DWORD(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// Holds one connection from find() on, and every call and the watch use it; find() must therefore
// succeed before call(), properties() or watch(). Answers and signals arrive mixed on that one
// pipe, and request() sorts them.
class PipeLink final : public ConsoleLink {
public:
    std::optional<LinkFailure> find(const CtlTarget& target) override {
        const auto name = nameOf(target);
        if (const auto* failure = std::get_if<LinkFailure>(&name)) return *failure;
        m_name = std::get<QString>(name);
        // Opening has a full timeout of its own, whatever the search for a port has used.
        Opened opened = open(m_name, QDeadlineTimer(CtlCallTimeoutMs));
        if (!opened.connection) {
            if (opened.error == ERROR_FILE_NOT_FOUND)
                return LinkFailure{
                    CtlNoConsole,
                    noConsoleText(target.kind == CtlTarget::Kind::WellKnown ? QString() : m_name)};
            return LinkFailure{CtlNoConsole, unopened(m_name, opened)};
        }
        m_console = std::move(opened.connection);
        // Kept so that ended() can tell this console from a later one of the same name.
        m_process = m_console->serverProcess();
        return std::nullopt;
    }

    // Needs no find() first, as found() opens connections of its own; nameOf() relies on this for
    // a port.
    std::variant<QList<FoundConsole>, LinkFailure> consoles() override { return found(); }

    std::optional<LinkFailure> call(const QString& method, const QVariantList& args) override {
        const auto answer = request(method, args);
        if (const auto* failure = std::get_if<LinkFailure>(&answer)) return *failure;
        return std::nullopt;
    }

    std::variant<QVariantMap, LinkFailure> properties() override {
        const auto answer = request(QStringLiteral("GetAll"), {});
        if (const auto* failure = std::get_if<LinkFailure>(&answer)) return *failure;
        // An answer that is no object gives an empty map here, not a failure.
        const QJsonObject values = std::get<QJsonValue>(answer).toObject();
        QVariantMap properties = values.toVariantMap();
        // The groups in the interface's type, as the bus link gives them.
        if (const auto groups = pipe::interlocksOf(values.value(QStringLiteral("Interlocks"))))
            properties.insert(QStringLiteral("Interlocks"), QVariant::fromValue(*groups));
        return properties;
    }

    std::variant<int, LinkFailure> watch(const WatchHandlers& handlers) override {
        // Set before the call, so that request() keeps signals that arrive ahead of the answer to
        // WatchReceived; set after it, they would be lost.
        m_watching = true;
        if (const auto failure = call(QStringLiteral("WatchReceived"), {})) return *failure;
        if (const auto status = handlers.watching()) return *status;
        for (;;) {
            QByteArray line;
            // Kept signals came before anything still in the pipe, so they are told first to hold
            // the order.
            if (!m_signals.isEmpty()) {
                line = m_signals.takeFirst();
            } else if (m_console->readLine(QDeadlineTimer(QDeadlineTimer::Forever), &line) !=
                       PipeConnection::Read::Line) {
                // The deadline never passes, so anything but a line is taken as the console's end.
                return handlers.ended();
            }
            const pipe::Message signal = pipe::parse(line);
            if (signal.kind != pipe::Message::Kind::Signal) continue;
            const QJsonValue first = signal.args.at(0);
            // Stays empty for a signal of an unknown name, which is thus passed over and the watch
            // goes on.
            std::optional<int> status;
            if (signal.name == QLatin1String("LoadsChanged"))
                status = handlers.loads(ushort(first.toInt()));
            else if (signal.name == QLatin1String("ConnectionChanged"))
                status = handlers.connection(first.toBool());
            else if (signal.name == QLatin1String("Received"))
                status = handlers.received(pipe::bytesOf(first).value_or(QByteArray()));
            else if (signal.name == QLatin1String("WatchDropped"))
                return handlers.dropped();
            if (status) return *status;
        }
    }

private:
    // A call's answer, its value; signals before it are kept for a watch.
    std::variant<QJsonValue, LinkFailure> request(const QString& method, const QVariantList& args) {
        // Numbers the call so that its answer can be known. If call 1 timed out and its answer
        // comes during call 2, the id 1 does not match and the line is skipped.
        const qint64 id = m_nextId++;
        // One deadline for the write and all reads; signals in between do not start the time anew.
        const QDeadlineTimer deadline(CtlCallTimeoutMs);
        // A failed write does not say why, so the deadline decides between a console that is
        // silent and one that is gone.
        if (!m_console->write(pipe::callLine(id, method, args), deadline))
            return deadline.hasExpired() ? LinkFailure{CtlRefused, noAnswerText()} : ended();
        for (;;) {
            QByteArray line;
            switch (m_console->readLine(deadline, &line)) {
                case PipeConnection::Read::Line: break;
                case PipeConnection::Read::TimedOut: return LinkFailure{CtlRefused, noAnswerText()};
                case PipeConnection::Read::Ended: return ended();
            }
            const pipe::Message message = pipe::parse(line);
            if (message.kind == pipe::Message::Kind::Signal) {
                // Kept as the raw line, which watch() parses later. Without a watch nobody would
                // take it, so it is dropped.
                if (m_watching) m_signals.append(line);
                continue;
            }
            // An id that is no integer reads as -1, which no call has, since numbering starts at
            // 1.
            if (message.id.toInteger(-1) != id) continue;
            if (message.kind == pipe::Message::Kind::Answer) return message.value;
            if (message.kind == pipe::Message::Kind::Error)
                return LinkFailure{CtlRefused, message.text.isEmpty() ? message.name : message.text,
                                   message.name};
        }
    }

    // The console has gone since it was found. Its name may have passed
    // to another console meanwhile (the first console's, when it ends),
    // which this command never reaches.
    LinkFailure ended() const {
        // Only one try, so that reporting the failure does not wait. If the pipe cannot be opened,
        // the console is said to have ended.
        Opened now = open(m_name, QDeadlineTimer(0));
        // With 4120 remembered from find(), a pipe now served by 5008 means replaced; served by
        // 4120 again, it still counts as ended.
        const bool replaced = now.connection && now.connection->serverProcess() != m_process;
        return {CtlNoConsole, replaced ? consoleReplacedText(m_name) : consoleEndedText(m_name)};
    }

    static QString unopened(const QString& name, const Opened& opened) {
        const QString path = pipePathOf(name);
        // Asked before the access error below, which such a pipe carries too.
        if (opened.othersPipe)
            return QStringLiteral("the pipe %1 is not this user's; nothing was sent to it")
                .arg(path);
        if (opened.error == ERROR_ACCESS_DENIED)
            return QStringLiteral(
                       "the pipe %1 may not be opened by this user (is it another "
                       "user's?)")
                .arg(path);
        // open() gives up with a busy pipe when its deadline passes, so this is told as a console
        // that does not answer.
        if (opened.error == ERROR_PIPE_BUSY || opened.error == ERROR_SEM_TIMEOUT)
            return noAnswerText();
        return QStringLiteral("the pipe %1: %2").arg(path, systemErrorText(opened.error));
    }

    // The consoles running: every process is tried for a pipe of a
    // console's name. Each is asked for its properties, all at once, so
    // that one that does not answer holds up the rest no longer than itself.
    QList<FoundConsole> found() {
        QList<qint64> processes;
        // Without a snapshot the list stays empty, and the result is no consoles, not a failure.
        HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32W entry{};
            // Process32FirstW fails unless the size is set beforehand.
            entry.dwSize = sizeof entry;
            for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
                 more = ::Process32NextW(snapshot, &entry))
                processes.append(qint64(entry.th32ProcessID));
            ::CloseHandle(snapshot);
        }
        // Shared by all the opening, asking and reading below, so two silent consoles cost one
        // timeout, not two.
        const QDeadlineTimer deadline(CtlCallTimeoutMs);
        struct Asked {
            FoundConsole console;
            std::unique_ptr<PipeConnection> connection;
            qint64 process = 0;
        };
        std::vector<Asked> asked;
        for (const qint64 pid : processes) {
            // A process without such a pipe fails here at once and is passed over, as is one whose
            // pipe is not the user's.
            Opened opened = open(consoleNameOf(pid), deadline);
            if (!opened.connection) continue;
            Asked a;
            a.console.busName = consoleNameOf(pid);
            a.process = pid;
            a.connection = std::move(opened.connection);
            // The id can be 1 for each, as every connection is new and carries this one call.
            if (!a.connection->write(pipe::callLine(1, QStringLiteral("GetAll"), {}), deadline))
                continue;
            asked.push_back(std::move(a));
        }
        // Opened just to learn which process serves the well-known name; nothing is sent on it. If
        // it does not open, firstProcess is 0.
        Opened first = open(QLatin1String(ServiceName), QDeadlineTimer(0));
        const qint64 firstProcess = first.connection ? first.connection->serverProcess() : 0;
        QList<FoundConsole> consoles;
        // Answers are gathered only after every console was asked. Even when a silent one has used
        // up the time, those after it are still read, as their answers may already be waiting.
        for (Asked& a : asked) {
            for (;;) {
                QByteArray line;
                const PipeConnection::Read read = a.connection->readLine(deadline, &line);
                // Closed since it was asked, so it is left out of the list.
                if (read == PipeConnection::Read::Ended) break;
                if (read == PipeConnection::Read::TimedOut) {
                    // Running but silent: listed all the same, with no port or connection filled
                    // in.
                    consoles.append(a.console);
                    break;
                }
                const pipe::Message answer = pipe::parse(line);
                // Signals may come ahead of the answer.
                if (answer.kind != pipe::Message::Kind::Answer) continue;
                const QJsonObject values = answer.value.toObject();
                a.console.answered = true;
                a.console.port = values.value(QStringLiteral("Port")).toString();
                a.console.connected = values.value(QStringLiteral("Connected")).toBool();
                a.console.wellKnown = a.process == firstProcess;
                consoles.append(a.console);
                break;
            }
        }
        return consoles;
    }

    QString m_name;
    std::unique_ptr<PipeConnection> m_console;
    qint64 m_process = 0;
    qint64 m_nextId = 1;
    bool m_watching = false;
    // Lines taken in by request() during a watch's opening call, oldest first, until watch() has
    // told them.
    QList<QByteArray> m_signals;
};

}  // namespace

std::unique_ptr<ConsoleLink> ConsoleLink::make() { return std::make_unique<PipeLink>(); }

}  // namespace quindrel
