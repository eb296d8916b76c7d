// One of two consoles taking over a device's lock at the same moment: it
// waits for the start file, then claims the lock as the serial device does
// before it opens the port (the lock check, then Qt's own lock file), says
// "won" or "lost", and holds what it won until its standard input closes.
//   lockrace_helper <lock folder> <device path> <start file>
#include "serial/portlock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLockFile>
#include <QThread>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) return 2;
    const quindrel::PortLock lock({args.at(1)});
    const QDeadlineTimer deadline(20000);
    while (!QFile::exists(args.at(3)))
        if (deadline.hasExpired())
            return 3;
        else
            QThread::usleep(50);
    std::unique_ptr<QLockFile> held;
    bool won = lock.claim(args.at(2));
    if (won) {
        held = std::make_unique<QLockFile>(lock.lockPathFor(args.at(2)));
        won = held->tryLock(0);
    }
    std::fputs(won ? "won\n" : "lost\n", stdout);
    std::fflush(stdout);
    char byte = 0;
    while (std::fread(&byte, 1, 1, stdin) == 1) {
    }
    return 0;
}
