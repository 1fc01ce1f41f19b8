#include "net/zip/budget.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using zel_launcher::net::Buffer;
using zel_launcher::net::zip::MemoryBudget;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kAhead = MemoryBudget::kAhead;

// A block of n bytes as a decoder leaves it (never touched: reserving does not fill it).
Buffer block(std::uint64_t n) {
    Buffer b;
    EXPECT_TRUE(b.reserve(static_cast<std::size_t>(n)));
    return b;
}

// An entry of `size` decoded and written, which leaves its block to the budget.
void decode_and_write(MemoryBudget& budget, std::uint64_t size, Buffer written) {
    MemoryBudget::Grant grant = budget.take(size);
    budget.decoded(size);
    if (grant.block.data() == nullptr) grant.block = std::move(written);
    budget.release(grant.reserved, std::move(grant.block));
}

TEST(MemoryBudget, RoomIsTheLargestEntryAheadAndWhatTheArchiveGaveBack) {
    struct Case {
        const char* what;
        std::uint64_t largest;   // written already, block not kept
        std::uint64_t returned;  // by the archive
        std::uint64_t held;      // by an entry waiting for the writer
        std::uint64_t reserve;
        bool can_take;
    };
    const std::vector<Case> cases{
        {"nothing held: any entry alone", 0, 0, 0, 4096 * MiB, true},
        {"ahead, to the byte", 0, 0, 10 * MiB, kAhead - 10 * MiB, true},
        {"ahead, one byte over", 0, 0, 10 * MiB, kAhead - 10 * MiB + 1, false},
        {"the largest entry widens it", 100 * MiB, 0, 10 * MiB, 100 * MiB + kAhead - 10 * MiB,
         true},
        {"the largest entry, one byte over", 100 * MiB, 0, 10 * MiB,
         100 * MiB + kAhead - 10 * MiB + 1, false},
        {"the archive's pages widen it", 0, 50 * MiB, 10 * MiB, 50 * MiB + kAhead - 10 * MiB, true},
        {"the archive's pages, one byte over", 0, 50 * MiB, 10 * MiB,
         50 * MiB + kAhead - 10 * MiB + 1, false},
        {"all three add up", 20 * MiB, 5 * MiB, 0, 20 * MiB + 5 * MiB + kAhead, true},
        // One large entry alone may go over the room; then even a stored entry, which needs
        // nothing, waits until it is written.
        {"over the room: nothing more", 0, 0, kAhead + 1, 0, false},
        {"a reserve past any room", 0, 0, 1, UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        MemoryBudget budget;
        if (c.largest != 0) decode_and_write(budget, c.largest, {});
        budget.archive_gave_back(c.returned);
        if (c.held != 0) budget.take(c.held);
        EXPECT_EQ(budget.held(), c.held) << c.what;
        EXPECT_EQ(budget.largest(), c.largest) << c.what;
        EXPECT_EQ(budget.can_take(c.reserve), c.can_take) << c.what;
        // Only the rule of the entry alone goes past the room.
        if (c.held != 0) {
            EXPECT_EQ(budget.room_for(c.reserve), c.can_take) << c.what;
        }
    }
}

TEST(MemoryBudget, WrittenPiecesAndReleasesGiveTheirBytesBack) {
    MemoryBudget budget;
    MemoryBudget::Grant big = budget.take(40 * MiB);
    EXPECT_FALSE(budget.can_take(MiB));
    // Pieces of the large entry went back as they were written.
    budget.returned(39 * MiB);
    EXPECT_EQ(budget.held(), 1 * MiB);
    EXPECT_TRUE(budget.can_take(kAhead - MiB));
    EXPECT_FALSE(budget.can_take(kAhead - MiB + 1));
    budget.release(1 * MiB, {});
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_EQ(budget.spare_capacity(), 0u);
}

TEST(MemoryBudget, TheSpareBlockIsCountedAndServesTheNextLargeEntry) {
    struct Case {
        const char* what;
        std::uint64_t spare;    // the block a large entry left
        std::uint64_t reserve;  // the next entry's
        std::uint64_t held_after;
        std::uint64_t granted;  // counted for the entry
        bool gets_spare;        // decodes into the spare's block
    };
    const std::vector<Case> cases{
        {"a larger entry grows the spare", 40 * MiB, 50 * MiB, 50 * MiB, 50 * MiB, true},
        {"a smaller entry takes the whole spare", 40 * MiB, 30 * MiB, 40 * MiB, 40 * MiB, true},
        {"just above a pool block", 40 * MiB, MiB + 1, 40 * MiB, 40 * MiB, true},
        {"a pool-sized entry leaves the spare", 40 * MiB, MiB, 41 * MiB, MiB, false},
        {"a stored entry leaves the spare", 40 * MiB, 0, 40 * MiB, 0, false},
    };
    for (const Case& c : cases) {
        MemoryBudget budget;
        Buffer kept = block(c.spare);
        const std::uint8_t* kept_at = kept.data();
        decode_and_write(budget, c.spare, std::move(kept));
        ASSERT_EQ(budget.spare_capacity(), c.spare) << c.what;
        // The spare is counted, yet with nothing else held any entry may be taken.
        EXPECT_EQ(budget.held(), c.spare) << c.what;
        EXPECT_TRUE(budget.can_take(4096 * MiB)) << c.what;

        MemoryBudget::Grant grant = budget.take(c.reserve);
        EXPECT_EQ(budget.held(), c.held_after) << c.what;
        EXPECT_EQ(grant.reserved, c.granted) << c.what;
        EXPECT_EQ(grant.block.data() == kept_at, c.gets_spare) << c.what;
        EXPECT_EQ(budget.spare_capacity(), c.gets_spare ? 0 : c.spare) << c.what;

        // Written, the entry's block is the spare again where it is the largest.
        const std::uint64_t capacity = grant.block.capacity();
        budget.release(grant.reserved, std::move(grant.block));
        EXPECT_EQ(budget.spare_capacity(), c.gets_spare ? capacity : c.spare) << c.what;
        EXPECT_EQ(budget.held(), budget.spare_capacity()) << c.what;
    }
}

TEST(MemoryBudget, TheSpareGoesBackWhenTheRoomIsShortAndOnlyALargerBlockReplacesIt) {
    MemoryBudget budget;
    budget.take(30 * MiB);                        // a large entry waits for the writer
    decode_and_write(budget, 0, block(2 * MiB));  // a smaller one leaves its block
    ASSERT_EQ(budget.spare_capacity(), 2 * MiB);
    ASSERT_EQ(budget.held(), 32 * MiB);
    EXPECT_FALSE(budget.keeps(block(2 * MiB)));
    EXPECT_TRUE(budget.keeps(block(2 * MiB + 1)));

    // A smaller large block goes back to the system and leaves the count alone.
    budget.release(0, block(MiB + 1));
    EXPECT_EQ(budget.spare_capacity(), 2 * MiB);
    EXPECT_EQ(budget.held(), 32 * MiB);

    // A small entry that does not fit beside the spare takes the spare's place.
    MemoryBudget::Grant small = budget.take(MiB);
    EXPECT_EQ(budget.spare_capacity(), 0u);
    EXPECT_EQ(budget.held(), 31 * MiB);
    EXPECT_EQ(small.reserved, MiB);
}

TEST(MemoryBudget, SmallBlocksArePooledUpToTheLimitAndReused) {
    MemoryBudget budget;
    const std::size_t count = MemoryBudget::kPoolMax / MemoryBudget::kPoolEntryMax;
    for (std::size_t i = 0; i <= count; ++i) budget.release(0, block(MemoryBudget::kPoolEntryMax));
    EXPECT_EQ(budget.pooled_bytes(), MemoryBudget::kPoolMax);
    EXPECT_EQ(budget.held(), 0u);

    // A stored entry, which reserves nothing, takes no block; a packed one takes one.
    EXPECT_EQ(budget.take(0).block.data(), nullptr);
    MemoryBudget::Grant packed = budget.take(100);
    EXPECT_EQ(packed.block.capacity(), MemoryBudget::kPoolEntryMax);
    EXPECT_EQ(budget.pooled_bytes(), MemoryBudget::kPoolMax - MemoryBudget::kPoolEntryMax);

    // A stored entry leaves no block behind: the next packed one still gets a pooled block,
    // not an empty one it would have to allocate.
    budget.release(0, {});
    MemoryBudget::Grant next = budget.take(100);
    EXPECT_EQ(next.block.capacity(), MemoryBudget::kPoolEntryMax);
}

}  // namespace
