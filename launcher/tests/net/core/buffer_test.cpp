// The byte buffer that downloads and decoded entries live in: growth across the point where
// blocks come from the system's pages, and giving pages back.

#include "net/core/buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using zel_launcher::net::Buffer;

std::uint8_t byte_at(std::size_t i) {
    return static_cast<std::uint8_t>((i * 131 + i / 4093) & 0xff);
}

TEST(Buffer, KeepsItsContentThroughEveryKindOfGrowth) {
    // Heap to heap, heap to system pages (8 MiB and up), pages to larger pages; odd pieces so
    // no growth lands on a round boundary.
    Buffer b;
    std::vector<std::uint8_t> piece(777'777);
    std::size_t total = 0;
    while (total < (std::size_t{40} << 20)) {
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = byte_at(total + i);
        ASSERT_TRUE(b.append(piece.data(), piece.size()));
        total += piece.size();
    }
    ASSERT_EQ(b.size(), total);
    ASSERT_GE(b.capacity(), total);
    for (std::size_t i = 0; i < total; i += 4099) ASSERT_EQ(b.data()[i], byte_at(i)) << i;
    EXPECT_EQ(b.data()[total - 1], byte_at(total - 1));

    // Moving hands the block over whole; the moved-from buffer is empty and usable.
    Buffer moved = std::move(b);
    EXPECT_EQ(moved.size(), total);
    EXPECT_EQ(moved.data()[12345], byte_at(12345));
    EXPECT_EQ(b.size(), 0u);
    EXPECT_TRUE(b.append(piece.data(), 10));
    EXPECT_EQ(b.data()[9], piece[9]);
}

TEST(Buffer, ReserveIsOnlyRoomAndRefusesTheImpossible) {
    Buffer b;
    // A build-sized reservation takes address space, not memory; nothing is written.
    ASSERT_TRUE(b.reserve(std::size_t{1} << 30));
    EXPECT_EQ(b.size(), 0u);
    EXPECT_GE(b.capacity(), std::size_t{1} << 30);
    EXPECT_FALSE(b.reserve(SIZE_MAX - 4096));
    EXPECT_GE(b.capacity(), std::size_t{1} << 30);  // a failed reservation keeps the block
    EXPECT_FALSE(b.append(nullptr, SIZE_MAX));
}

TEST(Buffer, DiscardGivesWholePagesBackAndTheRestStays) {
    Buffer b;
    const std::size_t size = std::size_t{12} << 20;
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = byte_at(i) | 1;  // never zero
    ASSERT_TRUE(b.append(bytes.data(), size));

    const std::size_t from = 1000, to = (std::size_t{6} << 20) + 123;
    [[maybe_unused]] const std::size_t given = b.discard(from, to);
#ifdef __linux__
    // Only whole pages inside the range: at most the range, at least all but two pages.
    EXPECT_LE(given, to - from);
    EXPECT_GE(given, to - from - 2 * 65536);
    std::size_t zeros = 0;
    for (std::size_t i = from; i < to; ++i) zeros += b.data()[i] == 0;
    EXPECT_EQ(zeros, given);
#endif
    // Bytes outside the range are untouched.
    for (std::size_t i = 0; i < from; ++i) ASSERT_EQ(b.data()[i], bytes[i]) << i;
    for (std::size_t i = to; i < size; i += 257) ASSERT_EQ(b.data()[i], bytes[i]) << i;
    EXPECT_EQ(b.discard(5, 5), 0u);
}

}  // namespace
