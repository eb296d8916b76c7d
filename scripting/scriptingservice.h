#pragma once

#include <QString>

#include <memory>

namespace quindrel {

class Console;

// The running console offered to scripts: on the session bus on Linux
// (ConsoleService), on named pipes of the user's own on Windows
// (PipeService), the one chosen at build time.
class ScriptingService {
public:
    virtual ~ScriptingService() = default;

    // Offers `console` to scripts, or says in `note` why not, or how scripts
    // reach this one when another console came first: one line for
    // standard error, empty when there is nothing to say. Without a way to
    // offer it (no session bus), nothing and no note.
    [[nodiscard]] static std::unique_ptr<ScriptingService> offer(Console& console, QString* note);

    // No script reaches the console any more: once the console has closed.
    virtual void withdraw() = 0;
};

}  // namespace quindrel
