#pragma once

#include <QString>

namespace quindrel {

// The device that port number n names. On Windows a file of the user's,
// %APPDATA%\quindrel\Comm<n>, may name any COM port for it ("COM7"); without
// one it is COMn. Elsewhere a per-user link $XDG_CONFIG_HOME/quindrel/com<n>
// (~/.config when unset) names it, resolved here so that locking sees the
// real device; without a link it is /dev/ttyS<n-1>.
[[nodiscard]] QString portDevicePath(int port);

// Where that file or link for port n lives, whether or not it exists.
[[nodiscard]] QString portLinkPath(int port);

}  // namespace quindrel
