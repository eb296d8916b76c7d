#pragma once

#include <QString>

namespace quindrel {

// Who holds a device, in words for the operator: "in use by PID 4242" when
// its UUCP lock (Qt Serial Port's own among them) or a lock on the device
// itself names a running process, "in use by another program (lock file
// /run/lock/LCK..ttyUSB0)" when its lock names none; empty when no lock is
// seen.
[[nodiscard]] QString deviceHolder(const QString& devicePath);

// What stands between this user and the device, seen without opening it:
// "missing", "permission denied" (with the group to join where that would
// help), or who holds it; empty when nothing is seen.
[[nodiscard]] QString deviceAccessState(const QString& devicePath);

}  // namespace quindrel
