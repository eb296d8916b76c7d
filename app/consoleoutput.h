#pragma once

namespace quindrel {

// Where the one-shot commands (--help, --version, --list-ports, a usage
// error) print. On Windows the console is a window program, which has no
// standard output or error unless they are redirected: while this lives,
// those that lead nowhere go to the console of the Command Prompt it was
// started from, if there is one. Elsewhere nothing changes.
class ConsoleOutput {
public:
    ConsoleOutput();
    // What was printed is flushed, and the console is let go: a window left
    // holding it would be ended when the Command Prompt closes.
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

private:
    bool m_attached = false;
    bool m_output = false;
    bool m_error = false;
};

}  // namespace quindrel
