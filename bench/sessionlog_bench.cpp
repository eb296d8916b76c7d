// What the session log costs the console's thread while the board floods
// the line: the received bytes handed to the log a tick at a time, as the
// console's poll hands them, into a real file.
//
//   sessionlog_bench [--mb N] [--tick BYTES]... [--dir PATH]
//
// Each tick size (default 922 and 65536: 921600 baud at 10 ms a tick, and a
// flood) runs twice, on text lines (printable, CR LF) and on every byte
// value. The log is asked to write out after each megabyte, as its once a
// second would; the console's thread's CPU time over the recording and those
// writes is the cost. Printed per megabyte: that CPU time, the longest single
// recording call, and the CPU time of the whole process (the log's own
// thread, where there is one).
#include "controller/sessionlog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

using quindrel::SessionLog;

namespace {

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

QByteArray makeStream(qsizetype size, bool lines) {
    QByteArray out;
    out.reserve(size);
    for (qsizetype i = 0; out.size() < size; ++i) {
        if (lines)
            out += i % 82 == 80 ? '\r' : i % 82 == 81 ? '\n' : char(32 + (i * 7) % 95);
        else
            out += char((i * 37) & 0xff);
    }
    return out;
}

void run(const QString& dir, double mb, qsizetype tick, bool lines) {
    const QString path = dir + QStringLiteral("/bench-session.log");
    QFile::remove(path);
    QString error;
    auto log = SessionLog::open(path, &error);
    if (!log) {
        std::fprintf(stderr, "sessionlog_bench: %s: %s\n", qPrintable(path), qPrintable(error));
        std::exit(1);
    }
    const QByteArray stream = makeStream(1 << 20, lines);
    const qint64 total = qint64(mb * (1 << 20));
    double threadCpu = 0;
    qint64 longestNs = 0;
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer call;
    for (qint64 done = 0; done < total;) {
        const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (qsizetype at = 0; at < stream.size() && done < total;) {
            const qsizetype n = std::min<qsizetype>({tick, stream.size() - at, total - done});
            const QByteArray piece = QByteArray::fromRawData(stream.constData() + at, n);
            call.start();
            log->recordBytes("received", piece);
            longestNs = std::max(longestNs, call.nsecsElapsed());
            at += n;
            done += n;
        }
        log->flush();
        threadCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    }
    log.reset();
    const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    const double perMb = double(1 << 20) / double(total);
    std::printf(
        "%-6s tick %6lld: console's thread %8.3f ms/MB, longest call %8.3f ms, "
        "process %8.3f ms/MB, file %lld bytes\n",
        lines ? "lines" : "binary", static_cast<long long>(tick), threadCpu * 1e3 * perMb,
        double(longestNs) * 1e-6, processCpu * 1e3 * perMb,
        static_cast<long long>(QFile(path).size()));
    QFile::remove(path);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    double mb = 32;
    QList<qsizetype> ticks;
    QTemporaryDir temp;
    QString dir = temp.path();
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--mb")) mb = args[i + 1].toDouble();
        if (args[i] == QLatin1String("--tick")) ticks.append(args[i + 1].toLongLong());
        if (args[i] == QLatin1String("--dir")) dir = args[i + 1];
    }
    if (ticks.isEmpty()) ticks = {922, 65536};
    for (qsizetype tick : ticks)
        for (bool lines : {true, false}) run(dir, mb, tick, lines);
    return 0;
}
