// How long the port's close takes with a command queued for a slow line, and
// how long the event loop (where the window and the bus are answered) stands
// still meanwhile: the console on the real serial device, on a pty whose far
// end reads as a 9600 baud line does (960 bytes a second), with 0, 1 KB and
// 100 KB of a command from the command box queued when the close comes.
//
//   build/bench/close_bench [--bytes 0,1024,102400] [--runs 5] [--rate 960]
//
// For each size: Disconnect (from the call to the port's `disconnected`, and
// the longest gap between two turns of the event loop in that time) and the
// exit's close (Console::shutDown, which runs in place).
#include "controller/console.h"
#include "controller/messagesink.h"
#include "serial/qtserialdevice.h"
#include "serial/serialcontrol.h"
#include "support/ptyboard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quindrel;
using quindrel::test::PtyBoard;

namespace {

class SilentSink final : public MessageSink {
public:
    void information(const QString&, const QString&) override {}
};

struct Figures {
    double disconnectMs = 0;
    double longestStallMs = 0;
    double exitMs = 0;
};

// The console connected at 9600,N,8,1 to a board that reads 960 bytes a
// second, with `bytes` of a command sent just before.
struct Rig {
    explicit Rig(int rate) {
        board.startReader(rate);
        console.setShownFields({QStringLiteral("Comm1"), QStringLiteral("9600"),
                                QStringLiteral("N"), QStringLiteral("8"), QStringLiteral("1")},
                               QStringLiteral("1"));
        console.applyLineSettings();
        console.firstActivation();
        console.connectPort();
    }
    void queue(qsizetype bytes) {
        console.switchLoad(3, true);
        if (bytes > 0) console.sendCommand(QString(bytes, QLatin1Char('c')));
    }

    PtyBoard board;
    SerialControl port{std::make_unique<QtSerialDevice>()};
    SilentSink sink;
    Console console{port, sink};
};

Figures measure(qsizetype bytes, int rate) {
    Figures f;
    {
        Rig rig(rate);
        rig.queue(bytes);
        QEventLoop loop;
        bool closed = false;
        QObject::connect(&rig.console, &Console::disconnected, &loop, [&] {
            closed = true;
            loop.quit();
        });
        // A turn of the event loop every millisecond it is free.
        QElapsedTimer sinceTurn;
        QTimer turns;
        turns.setTimerType(Qt::PreciseTimer);
        QObject::connect(&turns, &QTimer::timeout, &loop, [&] {
            f.longestStallMs = std::max(f.longestStallMs, sinceTurn.nsecsElapsed() / 1e6);
            sinceTurn.restart();
        });
        QElapsedTimer clock;
        clock.start();
        sinceTurn.start();
        turns.start(1);
        rig.console.disconnectPort();
        f.longestStallMs = std::max(f.longestStallMs, sinceTurn.nsecsElapsed() / 1e6);
        sinceTurn.restart();
        if (!closed) loop.exec();
        f.disconnectMs = clock.nsecsElapsed() / 1e6;
        f.longestStallMs = std::max(f.longestStallMs, sinceTurn.nsecsElapsed() / 1e6);
    }
    {
        Rig rig(rate);
        rig.queue(bytes);
        QElapsedTimer clock;
        clock.start();
        rig.console.shutDown();
        f.exitMs = clock.nsecsElapsed() / 1e6;
    }
    return f;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QList<qsizetype> sizes{0, 1024, 100 * 1024};
    int runs = 5;
    int rate = 960;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--bytes")) {
            sizes.clear();
            for (const QString& n : args.at(i + 1).split(QLatin1Char(','))) sizes << n.toLongLong();
        } else if (args.at(i) == QLatin1String("--runs")) {
            runs = std::max(1, args.at(i + 1).toInt());
        } else if (args.at(i) == QLatin1String("--rate")) {
            rate = args.at(i + 1).toInt();
        }
    }
    std::printf(
        "close of the port at 9600,N,8,1, the board reading %d bytes/s; %d runs, median "
        "(max)\n",
        rate, runs);
    std::printf("%10s %22s %22s %22s\n", "queued", "Disconnect ms", "longest stall ms",
                "exit's close ms");
    for (const qsizetype bytes : sizes) {
        std::vector<double> disconnect, stall, exit;
        for (int r = 0; r < runs; ++r) {
            const Figures f = measure(bytes, rate);
            disconnect.push_back(f.disconnectMs);
            stall.push_back(f.longestStallMs);
            exit.push_back(f.exitMs);
        }
        const auto cell = [](const std::vector<double>& v) {
            return QStringLiteral("%1 (%2)")
                .arg(median(v), 0, 'f', 1)
                .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 1);
        };
        std::printf("%10lld %22s %22s %22s\n", static_cast<long long>(bytes),
                    qPrintable(cell(disconnect)), qPrintable(cell(stall)), qPrintable(cell(exit)));
    }
    return 0;
}
