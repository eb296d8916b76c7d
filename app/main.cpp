#include "app/application.h"
#include "app/consoleoutput.h"
#include "app/program.h"
#include "app/startup.h"
#include "look/systemcolours.h"

#include <QList>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// What the toolkit says while it connects to the display, held back: a
// display that is named but cannot be reached ends the process from inside
// QApplication's constructor, with a page of advice to reinstall.
QList<std::pair<QtMsgType, QString>> g_heldBack;

void holdBack(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr,
                     "quindrel: cannot open the display %s; start it from a desktop session\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        std::fflush(stderr);
        // Nothing is open yet but the session log's file.
        std::_Exit(1);
    }
    g_heldBack.append({type, message});
}

}  // namespace

int main(int argc, char* argv[]) {
    // What ends the start needs no display, and prints where it was typed.
    quindrel::Start start = [&] {
        const quindrel::ConsoleOutput output;
        return quindrel::prepareStart(quindrel::argumentsOf(argc, argv));
    }();
    if (start.exitStatus) return *start.exitStatus;
    const QtMessageHandler previous = qInstallMessageHandler(holdBack);
    quindrel::Application app(argc, argv);
    qInstallMessageHandler(previous);
    quindrel::followSystemColours(app);
    // The display is there: what was held back is said after all.
    for (const auto& [type, message] : std::as_const(g_heldBack)) {
        if (type == QtDebugMsg)
            qDebug("%s", qPrintable(message));
        else if (type == QtInfoMsg)
            qInfo("%s", qPrintable(message));
        else
            qWarning("%s", qPrintable(message));
    }
    g_heldBack.clear();
    return quindrel::Program(std::move(start)).run();
}
