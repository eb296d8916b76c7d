#include "core/freedmemory.h"

#include <malloc.h>

namespace quindrel {

// The C runtime's heap gives its unused pages back when asked.
void releaseFreedMemory() { (void)::_heapmin(); }

}  // namespace quindrel
