#pragma once
// Writing one entry into place as its item says: a file in pieces, giving back each written
// piece's memory (or the archive's pages under it) at once, a large stored entry checked
// against its CRC-32 as it goes, a staged file moved into place; and staging: an entry decoded a
// piece at a time into a file of its own, a large one ahead of the writer or one whose bytes
// are still arriving. Apart from the scheduling (extract.cpp), which learns through an Account
// what the writing gave back, so that the next entries can decode meanwhile.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>

#include "net/core/buffer.hpp"
#include "net/core/error.hpp"
#include "net/zip/entry_plan.hpp"
#include "net/zip/page_return.hpp"
#include "net/zip/reader.hpp"
#include "platform/disk.hpp"

namespace zel_launcher::net::zip {

// The reader's error behind the "zip: " prefix, of the same kind.
inline std::unexpected<Error> zip_error(const Error& reader_error) {
    return fail(reader_error.kind, text::kZip + reader_error.text);
}

// Writes the entries, one at a time, on the writing thread.
class EntryWriter {
  public:
    // What the writing gives back as it goes, for the scheduler to count in the budget (under
    // its own lock) and to wake whoever waits for room.
    class Account {
      public:
        // Whether the budget would keep this block as the spare for the next large entry.
        virtual bool keeps(const Buffer& block) = 0;
        // Gives back the archive's pages under `range` now; the bytes that covered.
        virtual std::size_t give_back(std::span<const std::uint8_t> range) = 0;
        // Bytes of an entry's reservation, and of the archive, that went back to the system.
        virtual void returned(std::size_t freed, std::size_t archive_freed) = 0;
        // Entry `index` is written or failed: the rest of its reservation ends, its block is
        // recycled, and with `archive` set its bytes in the archive are needed no more.
        virtual void written(std::size_t index, std::uint64_t reserved, Buffer block,
                             std::optional<PageReturn::Done> archive) = 0;

      protected:
        ~Account() = default;
    };

    // file, where the archive is one mapped, is read past the mapping for large stored
    // entries, into one buffer of the writer's. Every target lies below dest, and nothing is
    // written through a link below it: each file is made anew (platform::OutFile::create_new)
    // in folders made real on the way (platform::create_folders_below).
    EntryWriter(std::span<const std::uint8_t> archive, const platform::MappedFile* file,
                const std::filesystem::path& dest, std::stop_token cancel, Account& account)
        : archive_(archive),
          file_(file),
          dest_(dest),
          cancel_(std::move(cancel)),
          account_(account) {}

    // Writes entry `index` below its target; a failed item's error is the result.
    [[nodiscard]] Result<void> write(std::size_t index, Item& item);

  private:
    // The way to target made of real folders; the error when it cannot be, for a target that
    // must not be written.
    Result<void> make_parent(const std::filesystem::path& target);
    Result<void> write_file(std::size_t index, Item& item);
    Result<void> copy_stored(std::size_t index, Item& item);

    const std::span<const std::uint8_t> archive_;
    const platform::MappedFile* const file_;  // null for an archive in memory
    const std::filesystem::path& dest_;
    const std::stop_token cancel_;
    Account& account_;
    Buffer copy_piece_;  // large stored entries pass through it
    std::optional<std::filesystem::path> last_parent_;
};

// What staging an entry came to.
struct Staged {
    // The file holds the entry's whole content, as its sizes and CRC-32 say (or, for an entry
    // whose sizes were not known, as it decoded); otherwise why not, and the file is gone.
    Result<void> file;
    // The input bytes the entry's data took, when it was decoded to its end, written or not.
    std::optional<std::uint64_t> used;
    std::uint32_t crc32 = 0;  // of what was decoded
    std::uint64_t size = 0;
};

// Decodes an entry into a file made anew at path as its data comes through `input` (from the
// data's first byte; all of it at once for an entry at hand), through `piece`, whose capacity is
// the largest piece written. With `sizes_known`, info's sizes and CRC-32 are what the content
// must come out as; otherwise the entry is one that ends by itself (Deflate), of at most
// `limit` bytes, and it is decoded to its end even when the file cannot be written, so that
// its end is known. Stored entries are copied as their bytes come, Deflate64 ones decoded
// whole once all are there, the others by decode_arriving. Stops between pieces, with an error
// of the kind cancelled, when `stop` or `cancel` is requested. Errors are "zip: " and the
// reader's text, or the system's.
[[nodiscard]] Staged stage(const EntryInfo& info, bool sizes_known, const GrowingInput& input,
                           std::uint64_t limit, const std::filesystem::path& path, Buffer& piece,
                           const std::stop_token& stop, const std::stop_token& cancel = {});

// Whether stage() can make the file of an entry that states its sizes: a file that needs no
// password, of a method the reader decodes, with sizes it can have (a stored entry's two the
// same, no more than its method makes of its data).
bool can_stage(const EntryInfo& info);

// The same for an entry of the archive at hand, a piece (kStagedPiece) at a time, as the
// extraction stages a large one ahead of the writer: `stop` is requested when the extraction
// goes, `cancel` when the program ends.
[[nodiscard]] Result<void> stage(const File& file, const std::filesystem::path& path, Buffer& piece,
                                 const std::stop_token& stop, const std::stop_token& cancel);

}  // namespace zel_launcher::net::zip
