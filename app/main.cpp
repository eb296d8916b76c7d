#include "app/options.h"
#include "app/program.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Options that end the start need no display.
    const quindrel::Options options = quindrel::parseOptions(quindrel::argumentsOf(argc, argv));
    if (options.exitStatus) return *options.exitStatus;
    QApplication app(argc, argv);
    quindrel::Program program(options);
    return program.run();
}
