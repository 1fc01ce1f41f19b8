// Linux: large blocks of memory straight from the system.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/platform.hpp"

namespace zel_launcher::platform {

namespace {

// The page-aligned inside of [p, p + n), as (first, length); length 0 when no whole page fits.
std::pair<std::uintptr_t, std::size_t> whole_pages(void* p, std::size_t n) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + n) & ~(page - 1);
    return {first, last > first ? last - first : 0};
}

// n rounded up to whole pages (n is far below SIZE_MAX where this is called).
std::size_t page_round(std::size_t n) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

void advise_huge(void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
    ::madvise(p, n, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace

void* allocate_pages(std::size_t n) {
    if (n == 0 || n > SIZE_MAX - 2 * kHugePage) return nullptr;
    // Map one huge page more than asked and trim both ends, so the block starts on a huge-page
    // boundary: the system only backs whole, aligned 2 MiB stretches with huge pages.
    const std::size_t length = page_round(n);
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin) ::munmap(raw, aligned - begin);
    const std::uintptr_t end = begin + length + kHugePage;
    if (end > aligned + length)
        ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    advise_huge(reinterpret_cast<void*>(aligned), length);
    return reinterpret_cast<void*>(aligned);
}

void* resize_pages(void* p, std::size_t old_size, std::size_t n) {
    if (n == 0 || n > SIZE_MAX - 2 * kHugePage) return nullptr;
    const std::size_t length = page_round(n);
    void* moved = ::mremap(p, page_round(old_size), length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    advise_huge(moved, length);
    return moved;
}

void free_pages(void* p, std::size_t n) {
    if (p == nullptr) return;
    ::munmap(p, page_round(n));
}

std::size_t discard_pages(void* p, std::size_t n) {
    auto [first, length] = whole_pages(p, n);
    if (length == 0 || ::madvise(reinterpret_cast<void*>(first), length, MADV_DONTNEED) != 0)
        return 0;
    return length;
}

}  // namespace zel_launcher::platform
