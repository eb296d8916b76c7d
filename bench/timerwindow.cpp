// The idle floor for the console: a bare Qt window whose only work is a
// 10 ms timer, as the console's poll is. receive_path.py measures its idle
// CPU beside the console's in the same run.
//
//   timerwindow [--interval MS]
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    int interval = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--interval") == 0) interval = std::atoi(argv[i + 1]);
    QLabel window(QStringLiteral("A 10 ms timer and nothing else"));
    window.setWindowTitle(QStringLiteral("Timer window"));
    window.resize(640, 480);
    window.show();
    // The same kind of timer as the console's poll, with a slot that does
    // nothing: what is left is the event loop's own wake-up.
    unsigned long ticks = 0;
    QTimer timer;
    timer.setInterval(interval);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    return QApplication::exec();
}
