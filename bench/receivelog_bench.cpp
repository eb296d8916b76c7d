// How much a received character costs the receive log, and how much memory
// the log holds per character, as the log grows.
//
//   receivelog_bench [--view log|qt|poll] [--shape lines|noline|short] [--mb N]
//                    [--limit MIB] [--tick BYTES]...
//
// log:  our receive log, shown, following the end, repainted every tick.
// qt:   a QPlainTextEdit with one batched append per tick, for comparison.
// poll: the whole path, from the serial layer through the 10 ms poll into
//       the main window's log, on a device that serves a stream from memory
//       and costs a copy of what is read, as Qt Serial Port's buffer does.
// Each --tick (bytes a tick) runs on a fresh view; the default is 922, 3000
// and 65536 (921600 baud, 300,000 chars/s and a flood, at 10 ms a tick).
// Prints the cost per character for each megabyte and the resident memory
// the log added per character; for our log also what it holds at the end:
// the text's room and the line table. --limit sets our log's bound (64 MiB
// unless told), so that a stream longer than it shows the memory of a full
// log across its trims.
#include "controller/console.h"
#include "controller/messagesink.h"
#include "look/fonts.h"
#include "serial/serialcontrol.h"
#include "serial/serialdevice.h"
#include "window/form1.h"
#include "window/receivelog.h"
#include "window/tabcontrol.h"
#include "window/terminalpage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

using namespace quindrel;

namespace {

long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// 80-character lines, no line break at all, or the shortest answers a
// board gives ("OK" and CR LF), the most lines for the bytes.
QByteArray makeStream(qsizetype size, const QByteArray& shape) {
    QByteArray out;
    out.reserve(size);
    if (shape == "short") {
        while (out.size() < size) out += "OK\r\n";
        out.truncate(size);
        return out;
    }
    const bool lines = shape != "noline";
    for (qsizetype i = 0; out.size() < size; ++i) {
        if (lines && i % 81 == 80)
            out += '\n';
        else
            out += char(32 + (i * 7) % 95);
    }
    return out;
}

class SilentSink final : public MessageSink {
public:
    void information(const QString&, const QString&) override {}
};

// Serves the bytes a tick brings from a stream in memory: a read costs the
// copy of what it returns and nothing per byte left waiting.
class StreamDevice final : public SerialDevice {
public:
    void arrive(QByteArrayView bytes) { m_waiting = bytes; }

    OpenOutcome open(const QString&, const LineConfig&) override {
        m_open = true;
        return OpenOutcome::Opened;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    CommError write(const QByteArray&) override { return CommError::None; }
    qint64 bytesToWrite() const override { return 0; }
    qint64 bytesAvailable() const override { return m_waiting.size(); }
    qint64 read(char* into, qint64 maxBytes) override {
        const qint64 n = std::min<qint64>(maxBytes, m_waiting.size());
        std::memcpy(into, m_waiting.data(), size_t(n));
        m_waiting = m_waiting.sliced(n);
        return n;
    }
    void pull() override {}

private:
    QByteArrayView m_waiting;
    bool m_open = false;
};

// One run: a fresh view fed the stream `tick` bytes at a time.
void run(const QString& view, const QByteArray& shape, const QByteArray& stream, qsizetype tick,
         qsizetype limit) {
    SilentSink sink;
    std::unique_ptr<SerialControl> port;
    std::unique_ptr<Console> console;
    std::unique_ptr<QWidget> owner;
    std::function<void(QByteArrayView)> feed;
    const ReceiveLogModel* model = nullptr;

    if (view == QLatin1String("qt")) {
        auto* edit = new QPlainTextEdit;
        edit->setReadOnly(true);
        edit->setFont(labelFont());
        edit->resize(441, 229);
        owner.reset(edit);
        feed = [edit](QByteArrayView chunk) {
            QTextCursor end(edit->document());
            end.movePosition(QTextCursor::End);
            end.insertText(QString::fromLatin1(chunk));
            edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
        };
    } else if (view == QLatin1String("poll")) {
        auto device = std::make_unique<StreamDevice>();
        StreamDevice* wire = device.get();
        // The port and the console as the program puts them together; the
        // bench gives the ticks.
        port = std::make_unique<SerialControl>(std::move(device));
        console = std::make_unique<Console>(*port, sink);
        auto* form = new Form1(*console);
        console->startUp();
        form->tabs()->setCurrentIndex(1);
        if (limit > 0) form->setReceiveLogLimit(limit);
        model = &form->terminalPage()->receiveLog()->model();
        console->connectPort();
        owner.reset(form);
        feed = [c = console.get(), wire](QByteArrayView chunk) {
            wire->arrive(chunk);
            c->poll();
        };
    } else {
        auto* log = new ReceiveLog;
        log->setFont(labelFont());
        log->resize(441, 229);
        if (limit > 0) log->setLimit(limit);
        model = &log->model();
        owner.reset(log);
        feed = [log](QByteArrayView chunk) { log->appendBytes(chunk); };
    }
    owner->show();
    QApplication::processEvents();
    const long residentBefore = residentBytes();  // the stream itself is resident already
    const qsizetype total = stream.size();

    std::printf("view=%s shape=%s tick=%lld bytes\n", qPrintable(view), shape.constData(),
                static_cast<long long>(tick));
    std::printf("%6s %12s\n", "MB", "ns/char");
    const qsizetype mb = 1024 * 1024;
    QElapsedTimer whole;
    whole.start();
    for (qsizetype start = 0; start < total; start += mb) {
        const qsizetype end = std::min(total, start + mb);
        QElapsedTimer timer;
        timer.start();
        for (qsizetype at = start; at < end; at += tick) {
            feed(QByteArrayView(stream).sliced(at, std::min(tick, end - at)));
            // What the event loop does after each tick: a repaint when a
            // frame is due.
            QApplication::processEvents();
        }
        const double ns = double(timer.nsecsElapsed()) / double(end - start);
        std::printf("%6lld %12.1f\n", static_cast<long long>(start / mb + 1), ns);
        std::fflush(stdout);
    }
    const long added = residentBytes() - residentBefore;
    std::printf(
        "total %.2f s for %lld chars, %.1f ns/char; resident memory added %.2f bytes/char\n",
        double(whole.nsecsElapsed()) / 1e9, static_cast<long long>(total),
        double(whole.nsecsElapsed()) / double(total), double(added) / double(total));
    if (model) {
        const double mib = 1024 * 1024;
        std::printf(
            "the log keeps %.2f MiB in %lld lines: text room %.2f MiB, line table %.2f MiB; "
            "resident memory added %.2f MiB, %.3f bytes per byte kept\n",
            double(model->size()) / mib, static_cast<long long>(model->lineCount()),
            double(model->textBytesHeld()) / mib, double(model->lineTableBytes()) / mib,
            double(added) / mib, double(added) / double(std::max<qsizetype>(1, model->size())));
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    installFontSubstitutions();

    QString view = QStringLiteral("log");
    QByteArray shape = "lines";
    double megabytes = 10;
    QList<qsizetype> ticks;
    qsizetype limit = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray opt = argv[i], value = argv[i + 1];
        if (opt == "--view")
            view = QString::fromLatin1(value);
        else if (opt == "--shape")
            shape = value;
        else if (opt == "--mb")
            megabytes = value.toDouble();
        else if (opt == "--limit")
            limit = qsizetype(value.toDouble() * 1024 * 1024);
        else if (opt == "--tick")
            ticks << value.toLongLong();
    }
    if (ticks.isEmpty()) ticks = {922, 3000, 65536};
    const QByteArray stream = makeStream(qsizetype(megabytes * 1024 * 1024), shape);
    for (qsizetype tick : ticks) run(view, shape, stream, std::max<qsizetype>(1, tick), limit);
    return 0;
}
