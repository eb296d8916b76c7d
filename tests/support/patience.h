#pragma once

namespace quindrel::test {

// How long a test waits for something it can see (a frame on the wire, a
// window, a process's line) before it fails: some ten times what a busy
// machine needs. A wait ends as soon as the thing is seen, so a passing run
// costs nothing more; only a fault runs it out.
inline constexpr int Patience = 20000;

}  // namespace quindrel::test
