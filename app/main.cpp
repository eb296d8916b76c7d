#include "app/program.h"
#include "app/startup.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // What ends the start needs no display.
    quindrel::Start start = quindrel::prepareStart(quindrel::argumentsOf(argc, argv));
    if (start.exitStatus) return *start.exitStatus;
    QApplication app(argc, argv);
    return quindrel::Program(std::move(start)).run();
}
