#pragma once
// What the Linux files of the platform layer share; not part of its interface.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zel_launcher::platform::detail {

// The most one write call is given.
constexpr std::size_t kWriteMax = std::size_t{1} << 30;

// Writes n bytes in pieces of at most `piece`; false with errno's value in error on failure.
bool write_all(int fd, const std::uint8_t* p, std::size_t n, std::size_t piece,
               const std::function<void(std::size_t)>& written, int& error);

}  // namespace zel_launcher::platform::detail
