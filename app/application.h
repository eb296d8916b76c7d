#pragma once

#include <QApplication>

namespace quindrel {

// The widget application, with a shorter way for the ticks of plain timers:
// the receive poll's 100 ticks a second, which concern no widget and no
// gesture, go past the widget layer's checks of each event. (A scroll area
// grabs the pan gesture, and from then on every event is offered to the
// gesture manager first.)
class Application final : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quindrel
