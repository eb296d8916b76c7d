#include "app/application.h"

#include <QTimer>

namespace quindrel {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    // A QTimer is never a widget nor a gesture: the core's delivery, with its
    // event filters, is all its tick needs.
    if (event->type() == QEvent::Timer && receiver->metaObject() == &QTimer::staticMetaObject)
        return QCoreApplication::notify(receiver, event);
    return QApplication::notify(receiver, event);
}

}  // namespace quindrel
