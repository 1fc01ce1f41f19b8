// Windows: large blocks of memory straight from the system.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>

#include "platform/platform.hpp"

namespace zel_launcher::platform {

// Large pages on Windows need a privilege that ordinary users lack; ordinary pages it is.
void* allocate_pages(std::size_t n) {
    if (n == 0) return nullptr;
    return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* resize_pages(void* p, std::size_t old_size, std::size_t n) {
    void* moved = allocate_pages(n);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, p, old_size < n ? old_size : n);
    VirtualFree(p, 0, MEM_RELEASE);
    return moved;
}

void free_pages(void* p, std::size_t) {
    if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

// Heap blocks cannot give single pages back; the memory returns when the block is freed.
std::size_t discard_pages(void*, std::size_t) {
    return 0;
}

}  // namespace zel_launcher::platform
