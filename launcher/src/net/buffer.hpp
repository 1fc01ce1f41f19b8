#pragma once
// A growable byte buffer that never zero-fills: decoders and the download write every byte they
// hand out, and reserving a large block must not touch memory that is never used. Large blocks
// ask the system for large pages, which cuts the page faults of filling a build-sized buffer
// several times over.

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
          capacity_(std::exchange(other.capacity_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(data_); }

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::span<const std::uint8_t> span() const { return {data_, size_}; }

    // Makes room for at least n bytes in total; false when memory runs out (the content stays).
    [[nodiscard]] bool reserve(std::size_t n) {
        if (n <= capacity_) return true;
        void* p = std::realloc(data_, n);
        if (p == nullptr) return false;
        data_ = static_cast<std::uint8_t*>(p);
        capacity_ = n;
        if (n >= kLargeBlock) platform::advise_large_pages(data_, n);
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

  private:
    static constexpr std::size_t kLargeBlock = std::size_t{8} << 20;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace zel_launcher::net
