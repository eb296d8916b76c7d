// How much a received character costs the receive log, and how much memory
// the log holds per character, as the log grows.
//
//   receivelog_bench [--view log|qt|poll] [--shape lines|noline] [--mb N] [--tick BYTES]
//
// log:  our receive log, shown, following the end, repainted every tick.
// qt:   a QPlainTextEdit with one batched append per tick, for comparison.
// poll: the whole path, from the serial layer (a fake device) through the
//       10 ms poll into the main window's log.
// Prints the cost per character for each megabyte and the resident memory
// the log added per character.
#include "controller/console.h"
#include "controller/messagesink.h"
#include "look/fonts.h"
#include "serial/serialcontrol.h"
#include "support/fakeserialdevice.h"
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
#include <cstdio>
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

QByteArray makeStream(qsizetype size, bool lines) {
    QByteArray out;
    out.reserve(size);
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

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    installFontSubstitutions();

    QString view = QStringLiteral("log");
    bool lines = true;
    double megabytes = 10;
    qsizetype tick = 1024;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray opt = argv[i], value = argv[i + 1];
        if (opt == "--view")
            view = QString::fromLatin1(value);
        else if (opt == "--shape")
            lines = value != "noline";
        else if (opt == "--mb")
            megabytes = value.toDouble();
        else if (opt == "--tick")
            tick = value.toLongLong();
    }
    const qsizetype total = qsizetype(megabytes * 1024 * 1024);
    const QByteArray stream = makeStream(total, lines);

    std::unique_ptr<QWidget> owner;
    std::function<void(QByteArrayView)> feed;
    std::shared_ptr<test::FakeLine> line;
    SilentSink sink;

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
        line = std::make_shared<test::FakeLine>();
        auto* form = new Form1(std::make_unique<test::FakeSerialDevice>(line), &sink);
        form->pollTimer().stop();  // the bench gives the ticks
        form->tabs()->setCurrentIndex(1);
        form->console().connectPort();
        owner.reset(form);
        feed = [form, line](QByteArrayView chunk) {
            line->received.append(chunk);
            form->console().poll();
        };
    } else {
        auto* log = new ReceiveLog;
        log->setFont(labelFont());
        log->resize(441, 229);
        owner.reset(log);
        feed = [log](QByteArrayView chunk) { log->appendBytes(chunk); };
    }
    owner->show();
    QApplication::processEvents();
    const long residentBefore = residentBytes();  // the stream itself is resident already

    std::printf("view=%s shape=%s tick=%lld bytes\n", qPrintable(view), lines ? "lines" : "noline",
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
            // The repaint that follows each tick, with the view at the end.
            QApplication::processEvents();
        }
        const double ns = double(timer.nsecsElapsed()) / double(end - start);
        std::printf("%6lld %12.1f\n", static_cast<long long>(start / mb + 1), ns);
        std::fflush(stdout);
    }
    const long added = residentBytes() - residentBefore;
    std::printf("total %.2f s for %lld chars; resident memory added %.2f bytes/char\n",
                double(whole.nsecsElapsed()) / 1e9, static_cast<long long>(total),
                double(added) / double(total));
    return 0;
}
