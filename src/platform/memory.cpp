#include "platform/memory.h"

#include <malloc.h>

namespace sv {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace sv
