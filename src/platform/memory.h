#pragma once
// The process's memory as the C library manages it.

namespace sv {

// Gives the memory the allocator holds free back to the system. Worth a call
// after a large piece of work whose scratch memory is gone (a whole scan),
// so that a program at rest does not keep that scratch resident.
void return_free_memory();

}  // namespace sv
