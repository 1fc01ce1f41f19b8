// What an install takes on the disk: the text that says it is short, the need of an archive
// counted in allocation units, what a broken-off install left behind, directories that lie
// about sizes, and a real small disk.

#include "net/store/space.hpp"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "net/core/texts.hpp"
#include "net/zip/decoders.hpp"
#include "net/zip/extract.hpp"
#include "net/zip/reader.hpp"
#include "net/zip/staging.hpp"
#include "platform/disk.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = zel_launcher::net;
namespace platform = zel_launcher::platform;
namespace zip = zel_launcher::net::zip;
namespace text = zel_launcher::net::text;
using Item = zel_tools::ZipEntry;
using zel_test::zip_of;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = KiB << 10;
constexpr std::uint64_t GiB = MiB << 10;
constexpr std::uint64_t kOverhead = net::kFileOverhead;

std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

net::Result<std::uint64_t> need_of(const std::string& archive, const fs::path& dir,
                                   std::uint64_t unit) {
    const auto data = bytes(archive);
    auto opened = zip::Archive::open(data);
    if (!opened) return std::unexpected(opened.error());
    return net::unpack_need(*opened, dir, unit);
}

net::Result<void> extract(const std::string& archive, const fs::path& dir) {
    const auto data = bytes(archive);
    return net::extract_zip(std::span<const std::uint8_t>(data), dir);
}

const net::Error kLyingDirectory(net::ErrorKind::archive,
                                 std::string(text::kZip) + zip::kInvalid + zip::kSizeBeyondData);

// Content no file system shrinks by compressing it, so that what it takes is its size.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// `count` files of `size` bytes spread over `folders` folders.
std::vector<Item> small_files(std::size_t count, std::size_t size, std::size_t folders) {
    std::vector<Item> items;
    for (std::size_t i = 0; i < count; ++i)
        items.push_back({.name = "d" + std::to_string(i % folders) + "/f" + std::to_string(i),
                         .content = std::string(size, static_cast<char>('a' + i % 26))});
    return items;
}

TEST(RoomFor, TellsWhatIsNeededRoundedUpAndWhatIsFreeRoundedDown) {
    zel_test::TempDir dir;
    // 40 MiB short, with both near 2,45 GiB: rounded the same way, both read "2,5 ГБ".
    const std::uint64_t needed = 2 * GiB + 470 * MiB;
    zel_test::ScopedFreeSpace small(needed - 40 * MiB);
    auto r = net::room_for(dir.path() / "not" / "made" / "yet", needed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), net::Error(net::ErrorKind::io,
                                    "Недостаточно места на диске: нужно 2,5 ГБ, свободно 2,4 ГБ"));
    EXPECT_EQ(r.error().text, text::fill(text::kNoSpace, {"2,5 ГБ", "2,4 ГБ"}));
    EXPECT_TRUE(net::room_for(dir.path(), needed - 40 * MiB)) << "exactly what is free fits";
}

TEST(UnpackNeed, FilesTakeWholeAllocationUnitsAndFoldersTheirOwn) {
    zel_test::TempDir dir;
    const std::string x(1, 'x');
    // The extraction's staging folder, counted whenever there is a file to write.
    auto staging = [](std::uint64_t unit) { return unit + kOverhead; };
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::uint64_t unit;
        std::uint64_t need;
    } cases[] = {
        {"an empty file takes no unit", {{.name = "a"}}, 4096, kOverhead + staging(4096)},
        {"one byte takes a unit",
         {{.name = "a", .content = x}},
         4096,
         4096 + kOverhead + staging(4096)},
        {"a whole unit",
         {{.name = "a", .content = std::string(4096, 'x')}},
         4096,
         4096 + kOverhead + staging(4096)},
        {"one byte more takes two",
         {{.name = "a", .content = std::string(4097, 'x')}},
         4096,
         2 * 4096 + kOverhead + staging(4096)},
        {"a larger unit", {{.name = "a", .content = x}}, 65536, 65536 + kOverhead + staging(65536)},
        {"the unpacked size counts, not the packed one",
         {{.name = "a", .content = std::string(100000, '\0'), .method = 8}},
         4096,
         102400 + kOverhead + staging(4096)},
        {"folders on the way are made",
         {{.name = "d/e/a", .content = x}},
         4096,
         4096 + kOverhead + 2 * (4096 + kOverhead) + staging(4096)},
        {"folder entries alone",
         {{.name = "d/"}, {.name = "d/e/"}, {.name = "./"}},
         4096,
         2 * (4096 + kOverhead)},
        {"names the extraction skips take nothing",
         {{.name = "../x", .content = x},
          {.name = ".ok", .content = x},
          {.name = ".OK/y", .content = x},
          {.name = "c:x", .content = x},
          {.name = "a/..", .content = x}},
         4096,
         0},
    };
    for (const Case& c : cases) {
        auto need = need_of(zip_of(c.items), dir.path(), c.unit);
        ASSERT_TRUE(need) << c.what << ": " << need.error();
        EXPECT_EQ(*need, c.need) << c.what;
    }
}

TEST(UnpackNeed, ManySmallFilesNeedFarMoreThanTheirBytes) {
    zel_test::TempDir dir;
    const std::string archive = zip_of(small_files(3000, 100, 30));
    const std::uint64_t raw = 3000 * 100;
    auto need = need_of(archive, dir.path(), 4096);
    ASSERT_TRUE(need) << need.error();
    EXPECT_GE(*need, 3000 * (4096 + kOverhead));
    EXPECT_GT(*need, 40 * raw);
    auto on_large_clusters = need_of(archive, dir.path(), 65536);
    ASSERT_TRUE(on_large_clusters);
    EXPECT_GE(*on_large_clusters, 3000 * 65536u);

    // The disk holds the bytes many times over, not the files.
    zel_test::ScopedFreeSpace small(10 * raw);
    auto r = net::room_for(dir.path(), *need);
    ASSERT_FALSE(r);
    EXPECT_TRUE(zel_test::is_filled(text::kNoSpace, r.error().text)) << r.error();
}

TEST(UnpackNeed, WhatABrokenOffInstallLeftIsCountedAsThere) {
    zel_test::TempDir root;
    const fs::path dir = root.path() / "1.0";
    ASSERT_TRUE(platform::create_folders(dir));
    const auto unit = platform::allocation_unit(dir);
    ASSERT_TRUE(unit);
    ASSERT_GE(*unit, 512u);
    ASSERT_EQ(*unit & (*unit - 1), 0u) << "a power of two: " << *unit;

    // 40 files of four units each in four folders.
    std::vector<Item> items;
    for (unsigned i = 0; i < 40; ++i)
        items.push_back({.name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                         .content = random_bytes(4 * *unit, i)});
    const std::string archive = zip_of(items);
    auto fresh = need_of(archive, dir, *unit);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*fresh, 40 * (4 * *unit + kOverhead) + 4 * (*unit + kOverhead) + *unit + kOverhead);

    // All there but the marker: only the staging folder is asked for.
    ASSERT_TRUE(extract(archive, dir));
    auto whole = need_of(archive, dir, *unit);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, *unit + kOverhead);

    // Ten files gone, one cut to half: those and the missing half.
    for (unsigned i = 0; i < 10; ++i)
        ASSERT_TRUE(fs::remove(dir / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i))));
    zel_test::write_file(dir / "d3" / "f39", random_bytes(2 * *unit, 99));
    auto partial = need_of(archive, dir, *unit);
    ASSERT_TRUE(partial);
    EXPECT_EQ(*partial, 10 * (4 * *unit + kOverhead) + 2 * *unit + *unit + kOverhead);

    // A file with another name elsewhere keeps its space when this name is written over.
    std::error_code linked;
    fs::create_hard_link(dir / "d3" / "f39", root.path() / "other name", linked);
    if (!linked) {
        auto with_link = need_of(archive, dir, *unit);
        ASSERT_TRUE(with_link);
        EXPECT_EQ(*with_link, *partial + 2 * *unit + kOverhead);
        fs::remove(root.path() / "other name");
    }

    // What a killed extraction staged is cleared before the next one writes.
    {
        zip::StagingFolder staging(dir);
        auto made = staging.get();
        ASSERT_TRUE(made);
        zel_test::write_file(*made / "7", random_bytes(10 * *unit, 7));
        auto with_stale = need_of(archive, dir, *unit);
        ASSERT_TRUE(with_stale);
        EXPECT_EQ(*with_stale, *partial - 10 * *unit);
    }
}

TEST(UnpackNeed, ADirectoryThatStatesMoreThanTheDataHoldsIsADamagedArchive) {
    zel_test::TempDir dir;
    const std::string data(64, '\x5a');  // what the entry's data is does not matter here
    // The most each method can yield from 64 bytes (net/zip/decoders.cpp says why).
    struct Bound {
        std::uint16_t method;
        std::uint64_t most;
    } bounds[] = {{0, 64},         {8, 64 * 1032},   {9, 64 * 29128}, {12, 64 * 3552000},
                  {14, 64 * 8000}, {93, 64 * 32768}, {95, 64 * 8000}};
    for (const Bound& b : bounds) {
        EXPECT_EQ(zip::max_decoded_size(b.method, 64), b.most) << b.method;
        Item at_most{.name = "a", .method = b.method, .packed = data, .usize = b.most};
        EXPECT_TRUE(need_of(zip_of({at_most}), dir.path(), 4096)) << b.method;
        Item beyond = at_most;
        beyond.usize = b.most + 1;
        auto r = need_of(zip_of({{.name = "first", .content = "x"}, beyond}), dir.path(), 4096);
        ASSERT_FALSE(r) << b.method;
        EXPECT_EQ(r.error(), kLyingDirectory) << b.method;
    }
    EXPECT_EQ(zip::max_decoded_size(99, 64), std::nullopt) << "AES: not decoded, not bounded";
    EXPECT_EQ(zip::max_decoded_size(8, UINT64_MAX), UINT64_MAX);

    struct Case {
        const char* what;
        Item item;
    } lies[] = {
        {"stored, one byte more than stored", {.name = "a", .content = "abc", .usize = 4}},
        {"Deflate, 2^50 bytes",
         {.name = "a",
          .content = std::string(5000, 'z'),
          .method = 8,
          .usize = std::uint64_t{1} << 50}},
        {"in a folder",
         {.name = "d/a", .content = "abc", .method = 93, .usize = std::uint64_t{1} << 40}},
    };
    for (const Case& c : lies) {
        auto r = need_of(zip_of({c.item}), dir.path(), 4096);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), kLyingDirectory) << c.what;
    }

    // Entries the extraction never writes are not held to it: folders, skipped names, and
    // everything from an entry the reader refuses on, where the extraction stops with its own
    // error.
    auto skipped = need_of(
        zip_of({{.name = "d/", .method = 8, .packed = data, .usize = std::uint64_t{1} << 50},
                {.name = "../a", .content = "abc", .usize = std::uint64_t{1} << 50}}),
        dir.path(), 4096);
    ASSERT_TRUE(skipped) << skipped.error();
    auto refused =
        need_of(zip_of({{.name = "secret", .content = "abc", .flags = 1},
                        {.name = "huge", .content = "abc", .usize = std::uint64_t{1} << 50}}),
                dir.path(), 4096);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(*refused, 0u);
}

// ---- streams at the most their methods can yield ----

// Deflate's bits, first bit lowest; a Huffman code goes out from its most significant bit.
class BitWriter {
  public:
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            acc_ |= ((value >> i) & 1u) << used_;
            if (++used_ == 8) {
                out_ += static_cast<char>(acc_);
                acc_ = 0;
                used_ = 0;
            }
        }
    }
    void code(std::uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
    }
    std::string finish() {
        if (used_ > 0) out_ += static_cast<char>(acc_);
        return out_;
    }

  private:
    std::string out_;
    std::uint32_t acc_ = 0;
    int used_ = 0;
};

// One literal, then `matches` times the longest match at distance 1, each a 1-bit length code
// (285), its extra bits (Deflate64: 16, all set) and a 1-bit distance code: the most output
// per bit either format allows.
std::string longest_matches(bool deflate64, std::size_t matches) {
    BitWriter w;
    w.bits(1, 1);          // the last block
    w.bits(2, 2);          // with codes of its own
    w.bits(286 - 257, 5);  // length codes up to 285
    w.bits(0, 5);          // one distance code
    w.bits(18 - 4, 4);     // code length codes, in their order, up to the one for length 1
    const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (int symbol : order) w.bits(symbol == 18 ? 1 : symbol == 1 || symbol == 2 ? 2 : 0, 3);
    // Code length codes: 18 (a run of zeros) "0", 1 "10", 2 "11".
    auto length = [&](int symbol) {
        if (symbol == 18)
            w.code(0, 1);
        else
            w.code(symbol == 1 ? 2 : 3, 2);
    };
    auto unused = [&](int n) {
        for (; n > 0; n -= std::min(n, 138)) {
            length(18);
            w.bits(std::min(n, 138) - 11, 7);
        }
    };
    length(2);  // literal 0
    unused(255);
    length(2);  // end of block
    unused(28);
    length(1);  // length code 285
    length(1);  // distance code 0, distance 1
    // Literal and length codes: 285 "0", literal 0 "10", end "11"; distance 0 "0".
    w.code(2, 2);
    for (std::size_t i = 0; i < matches; ++i) {
        w.code(0, 1);
        if (deflate64) w.bits(0xffff, 16);
        w.code(0, 1);
    }
    w.code(3, 2);
    return w.finish();
}

std::string zeros_zstd(std::size_t size) {
    const std::string in(size, '\0');
    std::string out(ZSTD_compressBound(size), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 9));
    return out;
}

std::string zeros_xz(std::size_t size) {
    const std::string in(size, '\0');
    std::string out(lzma_stream_buffer_bound(size), '\0');
    std::size_t pos = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(
                  0, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()),
                  size, reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()),
              LZMA_OK);
    out.resize(pos);
    return out;
}

// LZMA as ZIP holds it: a version, the size of the properties, the properties, the raw stream
// (here with its end marker, general-purpose bit 1).
std::string zeros_zip_lzma(std::size_t size) {
    const std::string in(size, '\0');
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 0);
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&s, &options), LZMA_OK);
    std::string alone(lzma_stream_buffer_bound(size) + 64, '\0');
    s.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    s.avail_in = size;
    s.next_out = reinterpret_cast<std::uint8_t*>(alone.data());
    s.avail_out = alone.size();
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    alone.resize(alone.size() - s.avail_out);
    lzma_end(&s);
    // .lzma: 5 bytes of properties, 8 of size, then the stream.
    return std::string("\x09\x14\x05\x00", 4) + alone.substr(0, 5) + alone.substr(13);
}

std::string zeros_bzip2(std::size_t size) {
    std::string in(size, '\0');
    std::string out(size / 100 + 600, '\0');
    auto out_size = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &out_size, in.data(),
                                       static_cast<unsigned>(size), 9, 0, 0),
              BZ_OK);
    out.resize(out_size);
    return out;
}

TEST(UnpackNeed, TheMostEachMethodYieldsIsNoLie) {
    zel_test::TempDir dir;
    struct Case {
        const char* what;
        Item item;
        bool decode;      // hand-made: shown to decode to what it states
        double of_bound;  // the share of the bound the stream reaches at least
    };
    const std::size_t zeros = 16 << 20;
    const std::vector<Case> cases = {
        {"Deflate, longest matches",
         {.name = "a",
          .content = std::string(1 + 100000 * 258, '\0'),
          .method = 8,
          .packed = longest_matches(false, 100000)},
         true,
         0.99},
        {"Deflate64, longest matches",
         {.name = "a",
          .content = std::string(1 + 400 * std::size_t{65538}, '\0'),
          .method = 9,
          .packed = longest_matches(true, 400)},
         true,
         0.95},
        {"Deflate of zeros",
         {.name = "a", .content = std::string(zeros, '\0'), .method = 8},
         false,
         0.9},
        {"bzip2 of zeros",
         {.name = "a",
          .content = std::string(zeros, '\0'),
          .method = 12,
          .packed = zeros_bzip2(zeros)},
         false,
         0.1},
        {"LZMA of zeros",
         {.name = "a",
          .content = std::string(zeros, '\0'),
          .method = 14,
          .packed = zeros_zip_lzma(zeros),
          .flags = 2},
         false,
         0.8},
        {"XZ of zeros",
         {.name = "a",
          .content = std::string(zeros, '\0'),
          .method = 95,
          .packed = zeros_xz(zeros)},
         false,
         0.7},
        {"Zstandard of zeros",
         {.name = "a",
          .content = std::string(zeros, '\0'),
          .method = 93,
          .packed = zeros_zstd(zeros)},
         false,
         0.9},
    };
    for (const Case& c : cases) {
        const std::string archive = zip_of({c.item});
        const auto data = bytes(archive);
        auto opened = zip::Archive::open(data);
        ASSERT_TRUE(opened) << c.what;
        const zip::EntryInfo& info = opened->info(0);
        const double ratio = static_cast<double>(info.uncompressed_size) / info.compressed_size;
        const auto most = zip::max_decoded_size(info.method, 1);
        ASSERT_TRUE(most);
        EXPECT_GE(ratio, c.of_bound * *most) << c.what << ": the stream shows the bound is near";
        auto need = net::unpack_need(*opened, dir.path(), 4096);
        EXPECT_TRUE(need) << c.what << " (" << ratio << " : 1): " << need.error();
        if (c.decode) {
            auto file = opened->by_index(0);
            ASSERT_TRUE(file);
            auto content = file->read();
            ASSERT_TRUE(content) << c.what << ": " << content.error();
            EXPECT_EQ(content->size(), c.item.content.size()) << c.what;
        }
    }
}

TEST(UnpackNeed, ArchivesOfRealToolsPass) {
    zel_test::TempDir dir;
    int archives = 0;
    for (const auto& e : fs::directory_iterator(fs::path(ZEL_FIXTURES_DIR) / "zip")) {
        if (e.path().extension() != ".zip") continue;
        ++archives;
        const std::string archive = zel_test::read_file(e.path());
        auto need = need_of(archive, dir.path(), 4096);
        EXPECT_TRUE(need) << e.path().filename() << ": " << need.error();
    }
    EXPECT_GE(archives, 20);
}

// ---- on a real small disk ----

TEST(SpaceOnASmallDisk, ThousandsOfSmallFilesAreRefusedUpFrontAndTheRestFitsLater) {
    const auto not_run = zel_test::on_small_disk(4 * MiB, [](const fs::path& disk) {
        const fs::path dir = disk / "app" / "1.0";
        ASSERT_TRUE(platform::create_folders(dir));
        const std::string archive = zip_of(small_files(2000, 100, 20));
        const auto unit = platform::allocation_unit(dir);
        ASSERT_TRUE(unit);
        const auto free = platform::free_space(dir);
        ASSERT_TRUE(free);
        EXPECT_LT(2000u * 100u, *free) << "the bytes alone fit";

        auto need = need_of(archive, dir, *unit);
        ASSERT_TRUE(need) << need.error();
        auto room = net::room_for(dir, *need);
        ASSERT_FALSE(room) << "need " << *need << ", free " << *free;
        EXPECT_TRUE(zel_test::is_filled(text::kNoSpace, room.error().text)) << room.error();

        // Rightly: unpacked anyway, the disk fills up part way.
        auto unpacked = extract(archive, dir);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error().kind, net::ErrorKind::io) << unpacked.error();
        EXPECT_TRUE(unpacked.error().text.starts_with(text::kFs)) << unpacked.error();

        // The user frees space: as much as the rest needs, less than the whole.
        auto rest = need_of(archive, dir, *unit);
        ASSERT_TRUE(rest);
        EXPECT_LT(*rest, *need / 4 * 3) << "what is there counts";
        ASSERT_TRUE(zel_test::resize_small_disk(disk, 4 * MiB + *rest));
        EXPECT_FALSE(net::room_for(dir, *need)) << "the whole would still not fit";
        ASSERT_TRUE(net::room_for(dir, *rest));
        auto done = extract(archive, dir);
        EXPECT_TRUE(done) << done.error();
    });
    if (not_run) GTEST_SKIP() << *not_run;
}

TEST(SpaceOnASmallDisk, ALargeFileUnpackedAgainDoesNotTakeItsSpaceTwice) {
    const auto not_run = zel_test::on_small_disk(16 * MiB, [](const fs::path& disk) {
        const fs::path dir = disk / "1.0";
        ASSERT_TRUE(platform::create_folders(dir));
        // Large enough to be decoded into a staged file and moved into place.
        const std::string archive =
            zip_of({{.name = "big.bin", .content = random_bytes(10 * MiB, 3), .method = 93},
                    {.name = "small.txt", .content = "x"}});
        ASSERT_TRUE(extract(archive, dir));
        const auto unit = platform::allocation_unit(dir);
        ASSERT_TRUE(unit);
        auto need = need_of(archive, dir, *unit);
        ASSERT_TRUE(need);
        ASSERT_TRUE(net::room_for(dir, *need));
        // Unpacked again (the marker was never written): the old file goes before the new one
        // is staged, or the two would not fit together.
        auto again = extract(archive, dir);
        EXPECT_TRUE(again) << again.error();
        EXPECT_EQ(fs::file_size(dir / "big.bin"), 10 * MiB);
    });
    if (not_run) GTEST_SKIP() << *not_run;
}

}  // namespace
