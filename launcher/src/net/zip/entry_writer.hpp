#pragma once
// Writing one entry into place as its item says: a file in pieces, giving back each written
// piece's memory (or the archive's pages under it) at once, a large stored entry checked
// against its CRC-32 as it goes, a staged file moved into place; and, ahead of the writer, a
// large entry decoded a piece at a time into a staged file. Apart from the scheduling
// (extract.cpp), which learns through an Account what the writing gave back, so that the next
// entries can decode meanwhile.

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

// Decodes the entry piece by piece through `piece` into a file made anew at path. On failure
// the file is removed, and the error is the reader's or the system's. Stops early, with an
// error nobody reads, when `stop` is requested (the extraction goes) or `cancel` (the program
// ends).
[[nodiscard]] Result<void> stage(const File& file, const std::filesystem::path& path, Buffer& piece,
                                 const std::stop_token& stop, const std::stop_token& cancel);

}  // namespace zel_launcher::net::zip
