#pragma once
// Big buffers backed by huge pages: a buffer filled right after it is made
// costs one page fault per 4 KB page it touches, and on a virtual machine
// each fault is dear. The system can back such a buffer with 2 MB pages
// instead when asked before the first touch.

#include <cstddef>

namespace sv {

// Asks for huge pages for the whole 2 MB pieces of [data, data + bytes),
// which nothing has touched yet. A hint: the system may decline, and small
// buffers are left alone.
void prefer_huge_pages(void* data, std::size_t bytes);

}  // namespace sv
