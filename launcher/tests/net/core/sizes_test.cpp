// Sizes as the texts write them: what an install needs rounds up, what is free rounds down,
// what a product takes as what is needed, the download line's figures are cut and its speed
// rounded to the nearest.

#include "net/core/sizes.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace zel_launcher::net {
namespace {

constexpr std::uint64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10;

TEST(Sizes, NeededRoundsUpFreeRoundsDownAndTakenReadsAsNeeded) {
    struct Case {
        std::uint64_t bytes;
        const char* up;
        const char* down;
    } cases[] = {
        {0, "0 Б", "0 Б"},
        {1023, "1023 Б", "1023 Б"},
        {1024, "1,0 КБ", "1,0 КБ"},
        {1025, "1,1 КБ", "1,0 КБ"},
        {1536, "1,5 КБ", "1,5 КБ"},
        {100 * KiB - 1, "100 КБ", "99,9 КБ"},
        {100 * KiB, "100 КБ", "100 КБ"},
        {300 * MiB + 1, "301 МБ", "300 МБ"},
        {MiB - 1, "1,0 МБ", "1023 КБ"},
        {2 * GiB + 470 * MiB, "2,5 ГБ", "2,4 ГБ"},
        {std::uint64_t{13314398000}, "12,4 ГБ", "12,3 ГБ"},
        {std::uint64_t{1} << 40, "1,0 ТБ", "1,0 ТБ"},
        {std::uint64_t{1} << 50, "1024 ТБ", "1024 ТБ"},
        {UINT64_MAX, "16777216 ТБ", "16777215 ТБ"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(needed_size(c.bytes), c.up) << c.bytes;
        EXPECT_EQ(free_size(c.bytes), c.down) << c.bytes;
        // The same bytes read the same before an install and on the card after it.
        EXPECT_EQ(taken_size(c.bytes), c.up) << c.bytes;
    }
}

TEST(Sizes, TheDownloadLineReadsInItsTotalsUnitAndIsCut) {
    struct Case {
        std::uint64_t bytes;
        std::uint64_t scale_by;
        const char* size;
        const char* figure;
    } cases[] = {
        {300, 558, "300 Б", "300"},
        {9999, 9999, "9999 Б", "9999"},
        {10000, 10000, "9,7 КБ", "9,7"},
        {50000, 100000, "48,8 КБ", "48,8"},
        {150000, 300000, "146 КБ", "146"},
        {2560 * KiB, 5 * MiB, "2560 КБ", "2560"},
        {312 * MiB, GiB, "312 МБ", "312"},
        // Cut: nearly all of it is not all of it.
        {GiB - 1, GiB, "1023 МБ", "1023"},
        {12 * GiB - 1, 12 * GiB, "11,9 ГБ", "11,9"},
        // ГБ is the line's largest unit.
        {20000 * GiB, 20000 * GiB, "20000 ГБ", "20000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progress_size(c.bytes, c.scale_by), c.size) << c.bytes;
        EXPECT_EQ(progress_figure(c.bytes, c.scale_by), c.figure) << c.bytes;
    }
}

TEST(Sizes, SpeedsRoundToTheNearest) {
    const std::pair<double, const char*> speeds[] = {
        {48.0 * MiB, "48 МБ/с"}, {4.2 * MiB, "4,2 МБ/с"},
        {9.96 * MiB, "10 МБ/с"}, {900.0 * KiB, "900 КБ/с"},
        {1023.0, "1023 Б/с"},    {1.5 * GiB, "1,5 ГБ/с"},
        {0.4, "0 Б/с"},          {4096.0 * GiB, "4096 ГБ/с"},
    };
    for (auto [value, text] : speeds) EXPECT_EQ(speed_text(value), text) << value;
    EXPECT_EQ(size_in_unit("0000", 2), "0000 МБ");
}

}  // namespace
}  // namespace zel_launcher::net
