#pragma once

namespace quindrel {

// Hands what the C library's allocator holds free back to the system, so
// that memory a large structure gave up stops counting against the process.
// Costs a walk of the allocator's free lists: for after a large free, not
// for every call. One file per C library.
void releaseFreedMemory();

}  // namespace quindrel
