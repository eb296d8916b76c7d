#include "core/freedmemory.h"

#include <malloc.h>

namespace quindrel {

// glibc keeps freed pages of its heaps mapped and counted as resident until
// it is asked; malloc_trim gives back the free pages inside the heaps too,
// not only at their top.
void releaseFreedMemory() { ::malloc_trim(0); }

}  // namespace quindrel
