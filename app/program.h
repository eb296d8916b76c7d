#pragma once

#include <QObject>

#include <memory>

namespace quindrel {

class Form1;

// The running program: the main window on a real serial port, ending when
// the main window has closed.
class Program final : public QObject {
    Q_OBJECT
public:
    Program();
    ~Program() override;

    int run();
    // The close sequence from an exit() that bypasses the event loop.
    void closeAtExit();

private:
    std::unique_ptr<Form1> m_form1;
};

}  // namespace quindrel
