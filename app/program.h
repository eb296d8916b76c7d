#pragma once

#include <QObject>

#include <memory>

namespace quindrel {

class ConsoleService;
class Form1;
class SessionLog;
struct Options;

// The running program: the main window on a real serial port, ending when
// the main window has closed.
class Program final : public QObject {
    Q_OBJECT
public:
    explicit Program(const Options& options);
    ~Program() override;

    int run();
    // The close sequence from an exit() that bypasses the event loop.
    void closeAtExit();

private:
    std::unique_ptr<Form1> m_form1;
    std::unique_ptr<SessionLog> m_log;
#ifdef QUINDREL_SCRIPTING
    std::unique_ptr<ConsoleService> m_service;
#endif
};

}  // namespace quindrel
