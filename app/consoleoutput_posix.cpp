#include "app/consoleoutput.h"

namespace quindrel {

// Standard output and error are the terminal's, or where they were sent.
ConsoleOutput::ConsoleOutput() = default;
ConsoleOutput::~ConsoleOutput() = default;

}  // namespace quindrel
