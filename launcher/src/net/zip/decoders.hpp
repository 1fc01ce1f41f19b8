#pragma once
// The compression methods an entry may use, each decoded into memory whole.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "net/core/error.hpp"
#include "net/core/buffer.hpp"

namespace zel_launcher::net::zip {

enum class DecodeStatus { ok, bad_data, truncated, too_large, no_memory, stopped };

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

// Takes the next piece of decoded output; false stops the decoding.
using PieceSink = std::function<bool(std::span<const std::uint8_t>)>;

// Whether decode_pieces takes the method: bzip2, LZMA, Zstandard, XZ and Deflate (Deflate64
// and stored entries decode only whole).
bool decodes_in_pieces(std::uint16_t method);
// Whether it decodes in pieces as fast as whole: all of those but Deflate, which libdeflate
// decodes whole about twice as fast as zlib does in pieces.
bool pieces_as_fast(std::uint16_t method);

// The largest piece handed to a sink: small enough that a piece stays in the processor's cache
// from its decoding to its writing. With 1 MiB pieces every byte went out to memory and back
// once more, and a Zstandard archive's extraction took a quarter longer (docs/PERFORMANCE.md).
inline constexpr std::size_t kPieceMax = std::size_t{256} << 10;

// Decodes such an entry through `piece`, whose capacity (at least 1 byte), up to kPieceMax, is
// the largest piece handed to sink; the same checks and errors as decode_into. When sink stops
// it, the error is of the kind cancelled.
[[nodiscard]] Result<void> decode_pieces(std::uint16_t method, std::uint16_t flags,
                                         std::span<const std::uint8_t> in, std::uint64_t size,
                                         Buffer& piece, const PieceSink& sink);

// Compressed bytes still arriving while they are decoded. Called when the decoder has taken
// `used` of the bytes `in` holds (from the entry's first byte) or needs more of them, it waits
// and sets `in` to hold more of the entry than before, and `last` when that is the whole of
// it; false stops the decoding. The bytes may move between calls: none is kept across one.
using GrowingInput =
    std::function<bool(std::uint64_t used, std::span<const std::uint8_t>& in, bool& last)>;

// decode_pieces over bytes that are still arriving, whose first call to input gives them as
// they are now. With `size` nullopt the entry is a Deflate stream whose own end tells where
// it stops (an entry followed by a data descriptor), of at most `limit` bytes. Gives the
// number of input bytes the entry's data took.
[[nodiscard]] Result<std::uint64_t> decode_arriving(std::uint16_t method, std::uint16_t flags,
                                                    const GrowingInput& input,
                                                    std::optional<std::uint64_t> size,
                                                    std::uint64_t limit, Buffer& piece,
                                                    const PieceSink& sink);

// The most an entry of this method can decode to from `compressed` bytes of data, whatever
// tool wrote it: a central directory that states more is wrong. nullopt for a method without
// a known bound (one this reader does not decode).
std::optional<std::uint64_t> max_decoded_size(std::uint16_t method, std::uint64_t compressed);
// The detail of the "invalid Zip archive" error for an entry that states more than that.
inline constexpr const char* kSizeBeyondData = "Entry is larger than its compressed data can hold";

}  // namespace zel_launcher::net::zip
