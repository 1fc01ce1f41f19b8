#pragma once
// The memory an extraction may hold in decoded entries waiting for the writer, and the blocks
// it keeps for reuse. A plain account: it has no lock of its own, its owner serialises calls.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/core/buffer.hpp"

namespace zel_launcher::net::zip {

class MemoryBudget {
  public:
    // Decoded bytes waiting for the writer may exceed the largest entry decoded so far by this
    // much, plus whatever the archive has already given back.
    static constexpr std::uint64_t kAhead = std::uint64_t{32} << 20;
    // Decode blocks of small entries are kept for the next ones, up to kPoolMax in all; a
    // larger block is a large entry's, and the largest of those stays as the spare.
    static constexpr std::size_t kPoolEntryMax = std::size_t{1} << 20;
    static constexpr std::size_t kPoolMax = std::size_t{8} << 20;

    // What an entry was granted: the bytes counted for it (its reserve, or the spare's
    // capacity where it decodes into a larger spare) and the block to decode into, empty when
    // none was kept for it.
    struct Grant {
        std::uint64_t reserved = 0;
        Buffer block;
    };

    // Bytes counted: entries taken and not yet written, and the spare block.
    std::uint64_t held() const { return held_; }
    std::uint64_t largest() const { return largest_; }
    std::uint64_t archive_returned() const { return returned_; }
    std::size_t spare_capacity() const { return spare_.capacity(); }
    std::size_t pooled_bytes() const { return pool_bytes_; }

    // Whether reserve more bytes stay within the room: the largest entry so far, kAhead and
    // what the archive gave back.
    bool room_for(std::uint64_t reserve) const;
    // Whether an entry that wants `reserve` bytes may be taken now. One entry alone may always
    // be decoded (the spare block goes back first if need be).
    bool can_take(std::uint64_t reserve) const;
    // Whether nothing beyond the spare and kAhead is held: no large entry holds memory.
    bool only_small_held() const { return held_ - spare_.capacity() <= kAhead; }

    // Counts `reserve` bytes for an entry and hands it a block: a reserve above a pool block's
    // size takes the spare (counting only what it lacks); any other gives the spare back first
    // when the room is short, and takes a pooled block when it reserves anything.
    Grant take(std::uint64_t reserve);
    // An entry of `size` decoded bytes waits for the writer.
    void decoded(std::uint64_t size);
    // Bytes of a reservation that went back to the system before its entry was done.
    void returned(std::uint64_t bytes) { held_ -= bytes; }
    // The archive gave back this many bytes of its own, which widens the room.
    void archive_gave_back(std::uint64_t bytes) { returned_ += bytes; }
    // An entry is done: the rest of its reservation ends and its block is recycled.
    void release(std::uint64_t reserved, Buffer block);

    // Whether this block would become the spare when recycled.
    bool keeps(const Buffer& block) const { return block.capacity() > spare_.capacity(); }

  private:
    // Keeps a small block for a later entry, and the largest block as the spare (still counted
    // in held_); any other goes back to the system.
    void recycle(Buffer block);
    bool uses_spare(std::uint64_t reserve) const {
        return spare_.data() != nullptr && reserve > kPoolEntryMax;
    }

    std::uint64_t held_ = 0;
    std::uint64_t largest_ = 0;
    std::uint64_t returned_ = 0;
    std::vector<Buffer> pool_;
    std::size_t pool_bytes_ = 0;
    Buffer spare_;  // the block of a large entry already written, for the next one
};

}  // namespace zel_launcher::net::zip
