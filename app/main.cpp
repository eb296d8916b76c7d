#include "app/program.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    quindrel::Program program;
    return program.run();
}
