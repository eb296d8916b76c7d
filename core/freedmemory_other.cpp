#include "core/freedmemory.h"

namespace quindrel {

// C libraries without a call for it give freed memory back on their own terms.
void releaseFreedMemory() {}

}  // namespace quindrel
