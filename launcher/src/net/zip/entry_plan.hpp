#pragma once
// What the extraction does with each entry of the central directory: where it goes (or
// nowhere, when the path rules refuse its name), what kind of item it becomes for the writer,
// and how it is decoded, with the memory it may hold meanwhile. The rules for one entry, kept
// apart from the scheduling (extract.cpp), which decides when, and from the writing
// (entry_writer.hpp), which carries the item out.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "net/core/buffer.hpp"
#include "net/core/error.hpp"
#include "net/core/files.hpp"
#include "net/zip/budget.hpp"
#include "net/zip/reader.hpp"

namespace zel_launcher::net::zip {

// Files are written in pieces, and each written piece of a decoded entry goes back to the
// system at once, so the next entry can decode while the rest is still being written.
inline constexpr std::size_t kPiece = kWritePiece;
// Large entries of the methods that decode in pieces as fast as whole (Zstandard, XZ, LZMA,
// bzip2) are decoded a piece at a time into a file of their own as soon as they are taken, and
// that file is moved into place at the entry's turn, so the order in which entries appear stays
// the archive's. Such an entry holds one piece of memory, the pieces stay in the processor's
// cache on their way to the disk, and two of them decode at once. A large Deflate entry goes
// the same way when another large entry holds memory already; alone, it is decoded whole,
// which is faster.
inline constexpr std::uint64_t kStagedMin = std::uint64_t{8} << 20;
inline constexpr std::size_t kStagedPiece = MemoryBudget::kPoolEntryMax;
// A piece is a pool block, never the spare of a large entry.
static_assert(kStagedPiece <= MemoryBudget::kPoolEntryMax);
// Above this size even a Deflate entry decodes in pieces: a build's memory must not grow with
// its largest file. Below it, a whole decode (libdeflate, about twice zlib's speed) keeps an
// install well under half a gigabyte.
inline constexpr std::uint64_t kWholeMax = std::uint64_t{384} << 20;
// Files up to this size, decoded while the writer waits for a large entry, are staged whole
// as soon as they are decoded (see decode_next in extract.cpp).
inline constexpr std::size_t kStagedSmallMax = kWritePiece;

// What the writer does for one entry.
struct Item {
    enum class Kind { skip, folder, file, staged, failed } kind = Kind::skip;
    std::filesystem::path target;           // empty for a failure before the path was known
    std::filesystem::path staged;           // staged: the written file, to be moved to target
    std::span<const std::uint8_t> content;  // file: in `buffer` or in the archive itself
    // A large stored entry's CRC-32, checked by the writer a piece at a time as it writes the
    // content straight from the archive: checked ahead, every page of the entry would be in
    // memory at once, and an archive of large stored files would hold gigabytes.
    std::optional<std::uint32_t> crc_to_check;
    Buffer buffer;
    std::uint64_t reserved = 0;  // counted in the budget until the file is written
    Error error;                 // failed: the whole error
};

// Where an entry goes below dest; nullopt for one that is skipped: a name that would leave the
// folder, a file named as the folder itself, or the installed marker (or a path through it),
// which only the installer writes once every file is in place.
[[nodiscard]] std::optional<std::filesystem::path> target_of(const File& file,
                                                             const std::filesystem::path& dest);

// An entry whose content is its data in the archive, larger than one written piece.
bool is_large_stored(const EntryInfo& info);

// How an entry is decoded, and the bytes it may hold meanwhile.
enum class Staging {
    none,    // into memory, written at its turn
    pieces,  // into a staged file a piece at a time, holding one piece
};
struct Plan {
    Staging how = Staging::none;
    std::uint64_t reserve = 0;
};

// Decided when the entry is taken, from the memory free then. Stored entries are written
// straight from the archive and need none; anything else at most its declared size.
// A large Deflate entry decodes whole when no other large entry holds memory, or its size
// fits anyway; otherwise in pieces, slower per byte but beside the other one rather than
// after it.
Plan plan_for(const EntryInfo& info, const MemoryBudget& budget);

}  // namespace zel_launcher::net::zip
