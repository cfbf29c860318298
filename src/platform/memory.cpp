#include "platform/memory.h"

#include <malloc.h>

// AddressSanitizer serves every allocation from its own allocator, so the C
// library's heap holds nothing to give back, and trimming it there has
// crashed the program (a read of a null chunk inside malloc_trim).
#if defined(__SANITIZE_ADDRESS__)
#define SV_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SV_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace sv {

void return_free_memory() {
#ifndef SV_SANITIZER_ALLOCATOR
    ::malloc_trim(0);
#endif
}

}  // namespace sv
