#pragma once
// The compression methods an entry may use, each decoded into memory whole.

#include <cstdint>
#include <span>

#include "net/core/error.hpp"
#include "net/core/buffer.hpp"

namespace zel_launcher::net::zip {

enum class DecodeStatus { ok, bad_data, truncated, too_large, no_memory };

// Stored, Deflate, Deflate64, bzip2, LZMA, Zstandard and XZ.
bool method_supported(std::uint16_t method);

// Decodes the compressed bytes of an entry into exactly `size` bytes. Output grows with what
// the data really yields and never past `size`, so a declared size is never trusted for an
// allocation. flags are the entry's general-purpose bits (LZMA reads bit 1).
[[nodiscard]] Result<Buffer> decode(std::uint16_t method, std::uint16_t flags,
                                    std::span<const std::uint8_t> in, std::uint64_t size);
// The same into out, which is emptied first; its memory is kept and reused.
[[nodiscard]] Result<void> decode_into(std::uint16_t method, std::uint16_t flags,
                                       std::span<const std::uint8_t> in, std::uint64_t size,
                                       Buffer& out);

}  // namespace zel_launcher::net::zip
