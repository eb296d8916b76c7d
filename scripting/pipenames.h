#pragma once

#include <QString>

namespace quindrel {

// Where scripts find the running console on Windows. Every console listens
// on a named pipe of its own, its name (consoleNameOf its process), "@" and
// the user's SID: \\.\pipe\org.quindrel.Console.i4242@S-1-5-21-...; the
// first one started also on that of ServiceName,
// \\.\pipe\org.quindrel.Console@S-1-5-21-..., which the next console takes
// over when it ends. The consoles wait in line for a mutex of the user's
// (firstConsoleLock), whose holder has that pipe. Each pipe and the mutex
// let the user alone in (userOnlySddl), and no client from another machine.

// The user's SID as text, S-1-5-21-...; empty when Windows would not say.
[[nodiscard]] QString currentUserSid();
// A console's pipe by its name (org.quindrel.Console.i4242, or ServiceName).
[[nodiscard]] QString pipePathOf(const QString& consoleName);
[[nodiscard]] QString firstConsoleLock();
// The security descriptor of the pipes and the mutex: owned by the user,
// with an access list that lets the user alone in, and nothing inherited.
[[nodiscard]] QString userOnlySddl();

}  // namespace quindrel
