#pragma once
// A ZIP container reader (PKWARE APPNOTE, with ZIP64) that works in place on a buffer held in
// memory. Errors are English texts: "invalid Zip archive: …", "unsupported Zip archive: …",
// "i/o error: …" and "Invalid checksum".

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/core/error.hpp"
#include "net/core/buffer.hpp"
#include "net/zip/decoders.hpp"

namespace zel_launcher::net::zip {

inline constexpr const char* kInvalid = "invalid Zip archive: ";
inline constexpr const char* kUnsupported = "unsupported Zip archive: ";
inline constexpr const char* kIoError = "i/o error: ";
inline constexpr const char* kInvalidChecksum = "Invalid checksum";

// One central-directory record, sizes and offsets already taken from ZIP64 fields.
struct EntryInfo {
    std::string name;  // UTF-8
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t header_offset = 0;  // of the local header, within the buffer
    std::uint64_t data_offset = 0;    // valid when local == LocalState::ok
    enum class LocalState : std::uint8_t {
        ok,
        bad_header,
        out_of_bounds
    } local = LocalState::bad_header;
};

// An entry that passed the checks of opening: its compressed bytes lie in the buffer and its
// method can be decoded without a password.
class File {
  public:
    const std::string& name() const { return info_->name; }
    // Folder entries are named with a trailing "/" or "\".
    bool is_dir() const;
    const EntryInfo& info() const { return *info_; }
    std::span<const std::uint8_t> compressed() const { return data_; }

    // The whole decompressed content, checked against the entry's size and CRC-32.
    [[nodiscard]] Result<Buffer> read() const;
    // The same, decoded into scratch, whose memory is reused from entry to entry; a stored
    // entry is not copied at all. The span lives as long as scratch and the archive buffer.
    [[nodiscard]] Result<std::span<const std::uint8_t>> read_into(Buffer& scratch) const;
    // The whole content handed to sink a piece at a time through `piece` (see decode_pieces),
    // checked as read() checks it: the size and CRC-32 are known only after the last piece.
    [[nodiscard]] Result<void> read_pieces(Buffer& piece, const PieceSink& sink) const;

  private:
    friend class Archive;
    File(const EntryInfo* info, std::span<const std::uint8_t> data) : info_(info), data_(data) {}
    const EntryInfo* info_;
    std::span<const std::uint8_t> data_;
};

class Archive {
  public:
    // Reads the end records and the central directory; the buffer must outlive the archive.
    [[nodiscard]] static Result<Archive> open(std::span<const std::uint8_t> data);

    std::size_t size() const { return entries_.size(); }
    const EntryInfo& info(std::size_t i) const { return entries_[i]; }
    // Entry i, checked: local header, data range, encryption, method.
    [[nodiscard]] Result<File> by_index(std::size_t i) const;

  private:
    std::span<const std::uint8_t> data_;
    std::vector<EntryInfo> entries_;
};

// A local header read as the archive arrives, before its central directory is known: what it
// claims, to be checked against the directory before anything decoded by it is used.
struct LocalHeader {
    EntryInfo info;            // header_offset and data_offset relative to the bytes given
    bool sizes_known = false;  // no data descriptor: the sizes and CRC-32 are the header's
};
struct LocalRead {
    enum class State { header, more, none } state = State::none;
    std::size_t need = 0;  // more: the bytes the header needs in all
    LocalHeader header;
};
// Reads the local header at the start of `bytes`: the header, the number of bytes it needs
// when they have not all arrived, or none when no local header begins there.
[[nodiscard]] LocalRead read_local_header(std::span<const std::uint8_t> bytes);

// The CRC-32 of ZIP entries, continued from `crc` (0 to begin), for checking written files
// against the archive's own.
[[nodiscard]] std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// IBM code page 437 to UTF-8 (bytes below 0x80 are taken as ASCII).
std::string cp437_to_utf8(std::span<const std::uint8_t> raw);

}  // namespace zel_launcher::net::zip
