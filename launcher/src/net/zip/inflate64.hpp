#pragma once
// Deflate64 ("enhanced deflate", ZIP method 9): Deflate with a 64 KiB window, length code 285
// meaning 3 plus 16 extra bits, and distance codes 30 and 31. No packaged library decodes it.

#include <cstdint>
#include <span>

#include "net/core/buffer.hpp"
#include "net/zip/decoders.hpp"

namespace zel_launcher::net::zip {

// Decodes one whole stream from in, appending to out; producing more than limit bytes in
// total fails with too_large, running out of input with truncated.
[[nodiscard]] DecodeStatus inflate64(std::span<const std::uint8_t> in, Buffer& out,
                                     std::uint64_t limit);

}  // namespace zel_launcher::net::zip
