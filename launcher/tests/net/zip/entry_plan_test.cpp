// How each entry is decoded and what it may hold meanwhile. An extraction writes the same files
// whichever way an entry goes, so only these rows show a large entry decoded whole into memory
// where it should go a piece at a time through a staged file, or the other way round.

#include "net/zip/entry_plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

namespace zip = zel_launcher::net::zip;
using zip::MemoryBudget;
using zip::Staging;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// What the budget holds when the entry is taken.
enum class Held {
    nothing,
    // A 200 MiB entry decoding, with nothing decoded before it: the room is kAhead alone.
    large,
    // A 100 MiB entry decoding after a 300 MiB one was written: room for another 100 MiB.
    large_with_room,
};

MemoryBudget budget_holding(Held held) {
    MemoryBudget budget;
    if (held == Held::large) budget.take(200 * MiB);
    if (held == Held::large_with_room) {
        MemoryBudget::Grant written = budget.take(300 * MiB);
        budget.decoded(300 * MiB);
        budget.release(written.reserved, {});
        budget.take(100 * MiB);
    }
    return budget;
}

zip::EntryInfo entry(std::uint16_t method, std::uint64_t compressed, std::uint64_t size) {
    zip::EntryInfo info;
    info.method = method;
    info.compressed_size = compressed;
    info.uncompressed_size = size;
    return info;
}

TEST(EntryPlan, LargeEntriesDecodeInPiecesUnlessWholeIsFasterAndFits) {
    constexpr std::uint16_t stored = 0, deflate = 8, deflate64 = 9, zstd = 93, xz = 95;
    struct Case {
        const char* what;
        std::uint16_t method;
        std::uint64_t size;
        Held held;
        Staging how;
        std::uint64_t reserve;
    };
    const std::vector<Case> cases{
        {"a small Deflate file, into memory", deflate, MiB, Held::nothing, Staging::none, MiB},
        {"Zstandard just below the staged size, into memory", zstd, zip::kStagedMin - 1,
         Held::nothing, Staging::none, zip::kStagedMin - 1},
        {"Zstandard from the staged size, in pieces", zstd, zip::kStagedMin, Held::nothing,
         Staging::pieces, zip::kStagedPiece},
        {"large XZ with all memory free, in pieces", xz, 100 * MiB, Held::nothing, Staging::pieces,
         zip::kStagedPiece},
        {"large Deflate alone, whole", deflate, 100 * MiB, Held::nothing, Staging::none, 100 * MiB},
        {"large Deflate beside another large entry, in pieces", deflate, 100 * MiB, Held::large,
         Staging::pieces, zip::kStagedPiece},
        {"large Deflate beside another that leaves it room, whole", deflate, 100 * MiB,
         Held::large_with_room, Staging::none, 100 * MiB},
        {"Deflate at the whole limit, alone, whole", deflate, zip::kWholeMax, Held::nothing,
         Staging::none, zip::kWholeMax},
        {"Deflate above the whole limit, alone, in pieces", deflate, zip::kWholeMax + 1,
         Held::nothing, Staging::pieces, zip::kStagedPiece},
        // Deflate64 has no decoder in pieces: it waits for memory instead.
        {"large Deflate64 beside another large entry, whole", deflate64, 100 * MiB, Held::large,
         Staging::none, 100 * MiB},
        // Written straight from the archive.
        {"large stored, no memory", stored, 100 * MiB, Held::large, Staging::none, 0},
    };
    for (const Case& c : cases) {
        const MemoryBudget budget = budget_holding(c.held);
        const zip::Plan plan = zip::plan_for(
            entry(c.method, c.method == stored ? c.size : c.size / 2, c.size), budget);
        EXPECT_EQ(plan.how, c.how) << c.what;
        EXPECT_EQ(plan.reserve, c.reserve) << c.what;
    }
}

TEST(EntryPlan, OnlyStoredEntriesLargerThanAWrittenPieceAreWrittenFromTheArchive) {
    // Those are checked against their CRC-32 by the writer as it writes them.
    struct Case {
        const char* what;
        zip::EntryInfo info;
        bool large_stored;
    };
    const std::vector<Case> cases{
        {"stored, one byte over a piece", entry(0, zip::kPiece + 1, zip::kPiece + 1), true},
        {"stored, one piece", entry(0, zip::kPiece, zip::kPiece), false},
        {"Deflate, large", entry(8, 100 * MiB, 100 * MiB), false},
    };
    for (const Case& c : cases) EXPECT_EQ(zip::is_large_stored(c.info), c.large_stored) << c.what;
}

}  // namespace
