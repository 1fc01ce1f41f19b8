#pragma once
// A growable byte buffer that never zero-fills: decoders and the download write every byte they
// hand out, and reserving a large block must not touch memory that is never used. Large blocks
// come from the system's pages (huge pages where it has them), which cuts the cost of filling a
// build-sized buffer several times over.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "platform/platform.hpp"

namespace zel_launcher::net {

class Buffer {
  public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          paged_(std::exchange(other.paged_, false)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
            paged_ = std::exchange(other.paged_, false);
        }
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { release(); }

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }

    // Makes room for at least n bytes in total; false when memory runs out (the content stays).
    [[nodiscard]] bool reserve(std::size_t n) {
        if (n <= capacity_) return true;
        void* p = nullptr;
        if (n < kLargeBlock) {
            p = std::realloc(data_, n);
        } else if (paged_) {
            p = platform::resize_pages(data_, capacity_, n);
        } else {
            p = platform::allocate_pages(n);
            if (p != nullptr && size_ != 0) std::memcpy(p, data_, size_);
            if (p != nullptr) std::free(data_);
        }
        if (p == nullptr) return false;
        data_ = static_cast<std::uint8_t*>(p);
        capacity_ = n;
        paged_ = n >= kLargeBlock;
        return true;
    }
    // Appends n bytes, growing the block geometrically; false when memory runs out.
    [[nodiscard]] bool append(const std::uint8_t* bytes, std::size_t n) {
        if (n > capacity_ - size_) {
            if (n > SIZE_MAX - size_) return false;
            std::size_t want = size_ + n;
            if (capacity_ <= SIZE_MAX / 2) want = std::max(want, capacity_ * 2);
            if (!reserve(want) && !reserve(size_ + n)) return false;
        }
        if (n != 0) std::memcpy(data_ + size_, bytes, n);
        size_ += n;
        return true;
    }
    // The first n bytes (n <= capacity) now hold content.
    void set_size(std::size_t n) { size_ = n; }
    // Gives the whole pages of bytes [from, to) back to the system, which then read as zeros;
    // returns how many bytes that was (0 where the system cannot).
    std::size_t discard(std::size_t from, std::size_t to) {
        return to > from ? platform::discard_pages(data_ + from, to - from) : 0;
    }

    // Frees the block now. A heap block's whole pages go back to the system first, even where
    // the allocator would keep them for later; a block of system pages is simply unmapped.
    void give_back() {
        if (!paged_ && data_ != nullptr) discard(0, capacity_);
        release();
        data_ = nullptr;
        size_ = capacity_ = 0;
        paged_ = false;
    }

  private:
    // From this size on a block comes from the system's pages rather than the heap.
    static constexpr std::size_t kLargeBlock = std::size_t{8} << 20;

    void release() {
        if (paged_)
            platform::free_pages(data_, capacity_);
        else
            std::free(data_);
    }

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool paged_ = false;  // data_ came from platform::allocate_pages
};

}  // namespace zel_launcher::net
