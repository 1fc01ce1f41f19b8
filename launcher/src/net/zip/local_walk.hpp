#pragma once
// An archive's local headers walked front to back while its bytes are still coming, before its
// central directory is there. The walk says which bytes of the archive it needs next and, given
// them, yields each entry as its local header tells it: an entry whose header states its sizes
// is passed over by them; one followed by a data descriptor (as streaming writers make them)
// only once its decoding has told where its data ends, and the descriptor then tells where the
// next record begins. What a local header claims counts only where the central directory says
// the same (confirmed_entries).
//
// It keeps no bytes between calls and takes no bytes for a prefix of the archive: it reads what
// it needs from any bytes [a, b) it is given, so it follows a download that grows from the
// first byte as well as parts of an archive fetched apart, from any header on.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "net/zip/reader.hpp"

namespace zel_launcher::net::zip {

// Bytes of an archive that are here: `bytes` holds [from, from + bytes.size()) of it.
struct ArchiveBytes {
    std::span<const std::uint8_t> bytes;
    std::uint64_t from = 0;

    // [a, b) of the archive, when all of it is here.
    std::optional<std::span<const std::uint8_t>> part(std::uint64_t a, std::uint64_t b) const;
    // What is here from `a` on; empty when `a` is not.
    std::span<const std::uint8_t> from_on(std::uint64_t a) const;
};

// An entry as its local header, and then its data descriptor, tell it.
struct LocalEntry {
    EntryInfo info;  // header_offset and data_offset within the archive
    // The header states the CRC-32 and sizes and no descriptor follows: the data ends at
    // info.data_offset + info.compressed_size. Otherwise they are the descriptor's, once read.
    bool sizes_known = false;
    // General-purpose bit 3: a data descriptor follows the data.
    bool descriptor = false;
    // Where the entry's records end and the next record begins: known from a header that
    // states the sizes, otherwise once the descriptor is read.
    std::optional<std::uint64_t> end;
};

class LocalWalk {
  public:
    // From the local header at `at` of the archive.
    explicit LocalWalk(std::uint64_t at = 0) : at_(at) {}

    struct Step {
        enum class Kind {
            entry,       // a local header was read: `entry`
            descriptor,  // the last entry's data descriptor was read: `entry`, completed by it
            need,        // bytes [from, to) of the archive are needed to go on
            end,         // nothing more to follow: the directory, bytes that are no local
                         // header, or an entry whose data's end was not found
        } kind = Kind::end;
        LocalEntry entry;
        std::uint64_t from = 0;
        std::uint64_t to = 0;
    };
    // Reads on, from the bytes that are here.
    Step next(const ArchiveBytes& here);
    // The last entry, one whose header did not state its sizes, took `used` bytes of data (as
    // decode_arriving tells): its descriptor is read next. Without it, the walk ends there.
    void data_took(std::uint64_t used);

  private:
    Step header(const ArchiveBytes& here);
    Step descriptor(const ArchiveBytes& here);

    enum class State { header, data, descriptor, done } state_ = State::header;
    std::uint64_t at_;  // the next header, or where the last entry's data ends
    LocalEntry last_;   // the entry whose data or descriptor comes next
};

// Whether the decoding of an entry whose header gives no sizes tells where its data ends: a
// file of Deflate, whose stream ends by itself, that needs no password.
bool ends_by_itself(const EntryInfo& info);

// Whether an entry as a local header told it is the one the directory describes: name, place,
// method, flags, sizes and CRC-32.
bool same_entry(const EntryInfo& local, const EntryInfo& directory);

// An entry decoded from a local header (with the sizes and CRC-32 it came out with), that the
// directory may confirm.
struct DecodedEntry {
    EntryInfo info;
    std::filesystem::path file;  // where it was decoded to
};
// Which directory entry each decoded one is, by index: one of the same place that is the same
// entry, whose path below dest is reached by no other entry and holds none below it (such
// entries are the extraction's to write in the directory's order). One decoded entry serves
// one directory entry.
struct ConfirmedEntry {
    std::size_t index;             // in the directory
    const DecodedEntry* decoded;   // what serves it
    std::filesystem::path target;  // below dest
};
std::vector<ConfirmedEntry> confirmed_entries(const Archive& zip,
                                              std::span<const DecodedEntry> decoded,
                                              const std::filesystem::path& dest);

}  // namespace zel_launcher::net::zip
