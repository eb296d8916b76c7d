// The console's named pipes on real pipes under Wine: calls and signals
// through them, the access list they are made with, the first console's
// pipe passing to the next in line, and a watcher's bound counted by what
// it has really read. The console is the tests' own on a fake device; the
// clients are plain Win32 pipe clients.
#include "scripting/busnames.h"
#include "scripting/pipeframing.h"
#include "scripting/pipenames.h"
#include "scripting/pipeserver_win.h"
#include "scripting/pipeservice.h"
#include "support/consolerig.h"
#include "support/patience.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <thread>

using namespace quindrel;
using quindrel::test::Patience;
using Rig = quindrel::test::ConsoleRig;

namespace {

// Names of the test's own, apart from any console's.
QString pipeName(const char* what) {
    return QStringLiteral("\\\\.\\pipe\\quindrel-test-%1-%2@%3")
        .arg(QLatin1String(what))
        .arg(::GetCurrentProcessId())
        .arg(currentUserSid());
}
QString lockName() {
    return QStringLiteral("Local\\quindrel-test-%1@%2")
        .arg(::GetCurrentProcessId())
        .arg(currentUserSid());
}

// A console on the fake device with its pipes.
struct Served {
    explicit Served(const QString& own, const QString& first = pipeName("first")) {
        rig.open();
        start = server.start(service, own, first, lockName(), &why);
    }
    ~Served() { server.stop(); }
    Rig rig;
    PipeServer server;
    PipeService service{rig.console, server};
    PipeServer::Start start;
    QString why;
};

// Writes all of `bytes` and waits until the pipe has taken them.
bool writeAll(HANDLE pipe, const QByteArray& bytes) {
    const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = done;
    DWORD written = 0;
    const bool ok = (::WriteFile(pipe, bytes.constData(), DWORD(bytes.size()), nullptr, &ov) ||
                     ::GetLastError() == ERROR_IO_PENDING) &&
                    ::GetOverlappedResult(pipe, &ov, &written, TRUE) &&
                    written == DWORD(bytes.size());
    ::CloseHandle(done);
    return ok;
}

// A pipe client; its waits keep the window's thread's event loop going,
// where the service answers.
class Client {
public:
    explicit Client(const QString& name) {
        const std::wstring path = name.toStdWString();
        // Every instance taken: the console makes the next one at once.
        for (int tries = 0; tries < 100 && m_pipe == INVALID_HANDLE_VALUE; ++tries) {
            m_pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            if (m_pipe == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_PIPE_BUSY) break;
            if (m_pipe == INVALID_HANDLE_VALUE) ::WaitNamedPipeW(path.c_str(), Patience / 100);
        }
        m_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Client() {
        if (isOpen()) ::CloseHandle(m_pipe);
        ::CloseHandle(m_event);
    }
    [[nodiscard]] bool isOpen() const { return m_pipe != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE handle() const { return m_pipe; }
    [[nodiscard]] DWORD serverProcess() const {
        ULONG pid = 0;
        return ::GetNamedPipeServerProcessId(m_pipe, &pid) ? pid : 0;
    }
    [[nodiscard]] bool write(const QByteArray& bytes) { return writeAll(m_pipe, bytes); }
    // The next line, or an empty one when the pipe ended or the wait ran out.
    QByteArray line(int ms = Patience) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (const qsizetype end = m_buffer.indexOf('\n'); end >= 0) {
                const QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                return line;
            }
            if (!readSome(deadline)) return {};
        }
    }
    // The next line that is not the given signal's.
    QJsonObject next(const char* skipping = "PropertiesChanged") {
        for (;;) {
            const QJsonObject object = QJsonDocument::fromJson(line()).object();
            if (object.value(QStringLiteral("signal")).toString() != QLatin1String(skipping))
                return object;
        }
    }
    [[nodiscard]] QJsonObject call(const QByteArray& line) {
        if (!write(line + '\n')) return {};
        return answer();
    }
    // The next line that is no signal.
    [[nodiscard]] QJsonObject answer() {
        for (;;) {
            const QJsonObject object = next();
            if (!object.contains(QStringLiteral("signal"))) return object;
        }
    }
    // Writes from a thread of its own, while this one reads.
    [[nodiscard]] std::thread writer(QByteArray bytes) {
        return std::thread(
            [pipe = m_pipe, bytes = std::move(bytes)] { (void)writeAll(pipe, bytes); });
    }
    // Whether the console ended the connection.
    [[nodiscard]] bool ended() {
        QDeadlineTimer deadline(Patience);
        while (readSome(deadline)) m_buffer.clear();
        return !deadline.hasExpired();
    }

private:
    // The window's thread goes on meanwhile, as it does beside a client
    // of another process.
    bool readSome(QDeadlineTimer deadline) {
        QCoreApplication::processEvents();
        char chunk[65536];
        OVERLAPPED ov{};
        ov.hEvent = m_event;
        if (!::ReadFile(m_pipe, chunk, sizeof chunk, nullptr, &ov) &&
            ::GetLastError() != ERROR_IO_PENDING)
            return false;
        while (::WaitForSingleObject(m_event, 5) == WAIT_TIMEOUT) {
            QCoreApplication::processEvents();
            if (deadline.hasExpired()) {
                ::CancelIoEx(m_pipe, &ov);
                DWORD got = 0;
                ::GetOverlappedResult(m_pipe, &ov, &got, TRUE);
                return false;
            }
        }
        DWORD got = 0;
        if (!::GetOverlappedResult(m_pipe, &ov, &got, FALSE)) return false;
        m_buffer.append(chunk, qsizetype(got));
        return true;
    }

    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    HANDLE m_event = nullptr;
    QByteArray m_buffer;
};

QString signalOf(const QJsonObject& object) {
    return object.value(QStringLiteral("signal")).toString();
}

qint64 leastBehind(const PipeService& service) {
    qint64 least = std::numeric_limits<qint64>::max();
    for (const QString& client : service.receivedWatchers().clients())
        least = std::min(least, service.receivedWatchers().behind(client));
    return least;
}

}  // namespace

class PipeServerTest final : public QObject {
    Q_OBJECT
private slots:
    // A call on either pipe does what it does on the bus, answered on its
    // own connection; the change goes to the other client as a signal; a
    // client that leaves is no longer a watcher.
    void callsOverThePipes() {
        Served console(pipeName("own"));
        QCOMPARE(console.start, PipeServer::Start::First);
        auto watcher = std::make_unique<Client>(pipeName("own"));
        Client& a = *watcher;
        Client b(pipeName("first"));
        QVERIFY(a.isOpen() && b.isOpen());
        QCOMPARE(a.serverProcess(), ::GetCurrentProcessId());
        QCOMPARE(a.call(R"({"call":"WatchReceived","id":1})"),
                 QJsonDocument::fromJson(R"({"id":1,"ok":null})").object());
        QCOMPARE(b.call(R"({"call":"SetLoad","args":[5,true],"id":7})"),
                 QJsonDocument::fromJson(R"({"id":7,"ok":null})").object());
        QCOMPARE(console.rig.line->written, QByteArray("T2000"));
        QCOMPARE(a.next(),
                 QJsonDocument::fromJson(R"({"signal":"LoadsChanged","args":[32]})").object());
        QCOMPARE(b.call(R"({"call":"Connect","id":8})").value(QStringLiteral("error")).toString(),
                 QStringLiteral("org.quindrel.Console1.Error.AlreadyOpen"));

        console.rig.line->received = "V1.2\r\n";
        console.rig.console.poll();
        const QJsonObject received = a.next();
        QCOMPARE(signalOf(received), QStringLiteral("Received"));
        QCOMPARE(pipe::bytesOf(received.value(QStringLiteral("args")).toArray().at(0)),
                 std::optional<QByteArray>("V1.2\r\n"));

        QCOMPARE(console.service.receivedWatchers().clients().size(), 1);
        watcher.reset();
        QTRY_VERIFY_WITH_TIMEOUT(console.service.receivedWatchers().isEmpty(), Patience);
    }

    // Owned by the user and open to the user alone, nothing inherited: the
    // descriptor as a client's handle reads it back, and the lock's.
    void userAloneMayOpen() {
        Served console(pipeName("own"));
        Client client(pipeName("own"));
        QVERIFY(client.isOpen());
        const auto sddlOf = [](HANDLE handle) {
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            if (::GetSecurityInfo(handle, SE_KERNEL_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
                return QString();
            wchar_t* text = nullptr;
            ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
                descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                &text, nullptr);
            const QString sddl = text ? QString::fromWCharArray(text) : QString();
            ::LocalFree(text);
            ::LocalFree(descriptor);
            return sddl;
        };
        const QString sid = currentUserSid();
        QVERIFY(sid.startsWith(QLatin1String("S-1-5-")));
        // One entry, allowing, for the user: any rights (GA, FA), none for anyone else.
        const QRegularExpression alone(
            QStringLiteral("^O:%1D:P\\(A;;[A-Z]+;;;%1\\)$").arg(QRegularExpression::escape(sid)));
        const QString pipe = sddlOf(client.handle());
        QVERIFY2(alone.match(pipe).hasMatch(), qPrintable(pipe));
        const std::wstring lock = lockName().toStdWString();
        const HANDLE mutex = ::OpenMutexW(READ_CONTROL, FALSE, lock.c_str());
        QVERIFY(mutex);
        const QString held = sddlOf(mutex);
        ::CloseHandle(mutex);
        QVERIFY2(alone.match(held).hasMatch(), qPrintable(held));
    }

    // Two consoles: the second waits in line, reached by its own pipe; once
    // the first stops, the first console's pipe is the second's, and a
    // client of the old one has been cut off.
    void firstConsolesPipePassesOn() {
        auto one = std::make_unique<Served>(pipeName("one"));
        Served two(pipeName("two"));
        QCOMPARE(one->start, PipeServer::Start::First);
        QCOMPARE(two.start, PipeServer::Start::Queued);
        Client before(pipeName("first"));
        QCOMPARE(
            before.call(R"({"call":"SetLoad","args":[0,true],"id":1})").value(QStringLiteral("ok")),
            QJsonValue(QJsonValue::Null));
        QCOMPARE(one->rig.line->written, QByteArray("T0100"));
        one->server.stop();
        QVERIFY(before.ended());
        one.reset();
        QDeadlineTimer deadline(Patience);
        std::unique_ptr<Client> after;
        while (!deadline.hasExpired()) {
            after = std::make_unique<Client>(pipeName("first"));
            if (after->isOpen()) break;
            QTest::qWait(20);
        }
        QVERIFY(after && after->isOpen());
        QCOMPARE(
            after->call(R"({"call":"SetLoad","args":[8,true],"id":2})").value(QStringLiteral("ok")),
            QJsonValue(QJsonValue::Null));
        QCOMPARE(two.rig.line->written, QByteArray("T0001"));
    }

    // Calls sent far faster than the window answers them, more than it is
    // handed at once: reading the client stops and goes on again, and
    // every call is answered, in order, none lost.
    void callsFasterThanAnswersAreAllAnswered() {
        Served console(pipeName("own"));
        Client client(pipeName("own"));
        QVERIFY(client.isOpen());
        const QByteArray filler(8000, 'x');
        QByteArray calls;
        const int count = 1500;  // 12 MB, past what the window is handed at once
        for (int i = 0; i < count; ++i)
            calls += "{\"call\":\"SetLoads\",\"args\":[" + QByteArray::number(i % 2) +
                     "],\"id\":[" + QByteArray::number(i) + ",\"" + filler + "\"]}\n";
        std::thread writing = client.writer(calls);
        int answered = 0;
        for (; answered < count; ++answered) {
            const QJsonObject answer = client.answer();
            if (!answer.contains(QStringLiteral("ok")) ||
                answer.value(QStringLiteral("id")).toArray().at(0).toInt(-1) != answered)
                break;
        }
        writing.join();
        QCOMPARE(answered, count);
        QVERIFY(console.rig.line->written.endsWith("T0100"));
    }

    // A watcher that stops reading is dropped once what it has not read
    // passes the bound, and gets WatchDropped after the last Received it
    // was sent; one that keeps reading all along is not.
    void watcherThatStopsReadingIsDropped() {
        Served console(pipeName("own"));
        Client reading(pipeName("own")), stopped(pipeName("own"));
        QCOMPARE(reading.call(R"({"call":"WatchReceived","id":1})").value(QStringLiteral("ok")),
                 QJsonValue(QJsonValue::Null));
        QCOMPARE(stopped.call(R"({"call":"WatchReceived","id":1})").value(QStringLiteral("ok")),
                 QJsonValue(QJsonValue::Null));
        // Six bytes on the pipe for each one on the line.
        const QByteArray batch(ConsoleCalls::MaxReceivedBatch, '\x1f');
        const qint64 lineBytes = pipe::signalLine(QStringLiteral("Received"), {batch}).size();
        qint64 readBack = 0;
        const int polls = 5;
        for (int n = 0; n < polls; ++n) {
            console.rig.line->received = batch;
            console.rig.console.poll();
            const QJsonObject got = reading.next();
            QVERIFY2(signalOf(got) == QStringLiteral("Received"), qPrintable(QString::number(n)));
            readBack += pipe::bytesOf(got.value(QStringLiteral("args")).toArray().at(0))->size();
            // Between batches a console's event loop hears that the pipe took
            // what the reader read: it is known read but for the last line
            // (whose ping may wait for the next batch), however late the
            // pipes' thread tells it. The least behind is the reader.
            QTRY_VERIFY_WITH_TIMEOUT(leastBehind(console.service) <= lineBytes, Patience);
        }
        QCOMPARE(readBack, polls * batch.size());
        QStringList toStopped;
        for (;;) {
            const QJsonObject got = stopped.next();
            if (got.isEmpty()) break;
            toStopped.append(signalOf(got));
            if (toStopped.last() == QLatin1String("WatchDropped")) break;
        }
        // Two lines of 6 MiB fit in the bound, a third would not.
        QCOMPARE(toStopped, (QStringList{QStringLiteral("Received"), QStringLiteral("Received"),
                                         QStringLiteral("WatchDropped")}));
        QCOMPARE(console.service.receivedWatchers().clients().size(), 1);
    }
};

QTEST_GUILESS_MAIN(PipeServerTest)
#include "tst_pipeserver_win.moc"
