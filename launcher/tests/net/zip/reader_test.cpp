// The container reader: the end records and the central directory, entry names, and archives
// whose records lie or break off, on archives built here field by field.

#include "net/zip/reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archives.hpp"
#include "net/core/texts.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace zip = zel_launcher::net::zip;
namespace text = zel_launcher::net::text;

// Archives come from the project's writer, which states every field a hostile archive may lie
// in; the records built by hand below use its field helpers.
using Item = zel_tools::ZipEntry;
using Options = zel_tools::ZipOptions;
using zel_test::bytes_of;
using zel_test::extract;
using zel_test::tree;
using zel_test::zip_of;
using zel_test::zip_text;
using zel_tools::put16;
using zel_tools::put32;

// ---- the end records and the directory ----

TEST(ReaderArchive, EmptyArchiveSucceedsWithoutWriting) {
    for (const Options& o :
         {Options{}, Options{.comment = "just a comment"}, Options{.zip64 = true}}) {
        zel_test::TempDir dest;
        std::string archive = zip_of({}, o);
        auto r = extract(archive, dest.path());
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(tree(dest.path()).empty());
    }
    EXPECT_EQ(zip_of({}).size(), 22u);  // the end record and nothing else
}

TEST(ReaderArchive, EndRecordVariants) {
    std::vector<Item> items = {{.name = "a.txt", .content = "alpha", .method = 8},
                               {.name = "dir/b.txt", .content = "beta"}};
    std::string trap;  // a comment that itself looks like the start of an end record
    put32(trap, 0x06054b50);
    trap += std::string(30, 'x');
    // Comments that hold whole end records reaching to the end of the data, found first in a
    // search from the back: one points nowhere, one at the real directory with a wrong count.
    const auto fake_end = [](std::uint64_t count, std::uint64_t size, std::uint64_t offset) {
        std::string r = "note: ";
        put32(r, 0x06054b50);
        put16(r, 0);
        put16(r, 0);
        put16(r, count);
        put16(r, count);
        put32(r, size);
        put32(r, offset);
        put16(r, 0);
        return r;
    };
    const std::string real = zip_of(items);
    const std::uint64_t real_cd_size = real.size() - 22 - (real.find("PK\x01\x02"));
    const std::uint64_t real_cd_offset = real.find("PK\x01\x02");
    struct Case {
        const char* what;
        Options o;
    } cases[] = {
        {"ZIP64 end records and extra fields", {.zip64 = true}},
        {"comment", {.comment = "release build 1.2.3"}},
        {"longest comment", {.comment = std::string(0xffff, 'c')}},
        {"comment holding an end signature", {.comment = trap}},
        {"comment holding an end record that leads nowhere",
         {.comment = fake_end(5, 0x7fffffff, 0)}},
        {"comment holding an end record with a wrong count",
         {.comment = fake_end(7, real_cd_size, real_cd_offset)}},
        {"self-extractor stub in front", {.prefix = std::string(1000, 'M')}},
        {"stub in front of a ZIP64 archive", {.zip64 = true, .prefix = std::string(77, 'M')}},
    };
    for (const Case& c : cases) {
        zel_test::TempDir dest;
        auto r = extract(zip_of(items, c.o), dest.path());
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(zel_test::read_file(dest.path() / "a.txt"), "alpha") << c.what;
        EXPECT_EQ(zel_test::read_file(dest.path() / "dir" / "b.txt"), "beta") << c.what;
    }
}

TEST(ReaderArchive, ADirectoryRunningPastItsEndRecordIsDamage) {
    std::string archive = zip_of({{.name = "a.txt", .content = "alpha"}});
    // The end record's directory size, one byte too large.
    const std::size_t size_at = archive.size() - 22 + 12;
    archive[size_at] = static_cast<char>(archive[size_at] + 1);
    zel_test::TempDir dest;
    auto r = extract(archive, dest.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), zip_text("invalid Zip archive: Invalid central directory size or offset"));
    EXPECT_TRUE(tree(dest.path()).empty());
}

TEST(ReaderArchive, CountsTheDirectoryPastTheSixteenBitField) {
    // Writers without ZIP64 let the end record's entry count wrap; the directory is the truth.
    std::vector<Item> items(65537);
    for (std::size_t i = 0; i < items.size(); ++i) items[i].name = std::to_string(i);
    auto archive = bytes_of(zip_of(items));
    auto a = zip::Archive::open(archive);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->size(), 65537u);
    EXPECT_EQ(a->info(65536).name, "65536");
}

// ---- names ----

std::string unicode_path_extra(const std::string& stored, const std::string& utf8,
                               std::uint8_t version = 1, std::optional<std::uint32_t> crc = {}) {
    std::string x;
    put16(x, 0x7075);
    put16(x, 5 + utf8.size());
    x += static_cast<char>(version);
    put32(x, crc.value_or(zel_tools::crc32_of(stored)));
    return x + utf8;
}

TEST(ReaderNames, CodePage437CoversTheHighHalf) {
    // As python's cp437 codec decodes bytes 0x80..0xFF.
    std::vector<std::uint8_t> high;
    for (int b = 0x80; b <= 0xff; ++b) high.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(zip::cp437_to_utf8(high),
              "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤"
              "╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0");
    std::vector<std::uint8_t> low = {'a', '/', '\\', '~', 0x7f};
    EXPECT_EQ(zip::cp437_to_utf8(low), "a/\\~\x7f");
}

TEST(ReaderNames, DecodedAsTheFormatPrescribes) {
    struct Case {
        const char* what;
        Item item;
        std::string name;
    } cases[] = {
        {"code page 437", {.name = "\x80\x94\xe1\xfb.txt"}, "Çöß√.txt"},
        {"box drawing and symbols", {.name = "\xc9\xcd\xbb\xf8\xff"}, "╔═╗°\u00a0"},
        {"UTF-8 flag", {.name = "данные.txt", .flags = 0x800}, "данные.txt"},
        {"Unicode Path field",
         {.name = "old.txt", .cd_extra = unicode_path_extra("old.txt", "новый.txt")},
         "новый.txt"},
        {"Unicode Path field beside the UTF-8 flag",
         {.name = "old.txt", .flags = 0x800, .cd_extra = unicode_path_extra("old.txt", "ñ.txt")},
         "ñ.txt"},
        {"Unicode Path field with a stale CRC",
         {.name = "\x80.txt", .cd_extra = unicode_path_extra("other", "новый.txt")},
         "Ç.txt"},
        {"Unicode Path field of another version",
         {.name = "old.txt", .cd_extra = unicode_path_extra("old.txt", "новый.txt", 2)},
         "old.txt"},
    };
    for (const Case& c : cases) {
        auto archive = bytes_of(zip_of({c.item}));
        auto a = zip::Archive::open(archive);
        ASSERT_TRUE(a) << c.what << ": " << a.error();
        ASSERT_EQ(a->size(), 1u);
        EXPECT_EQ(a->info(0).name, c.name) << c.what;
    }
    // And the decoded name is the one written.
    zel_test::TempDir dest;
    auto r = extract(zip_of({{.name = "\x80.txt", .content = "c"},
                             {.name = "old.txt",
                              .content = "u",
                              .cd_extra = unicode_path_extra("old.txt", "новый.txt")}}),
                     dest.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(tree(dest.path()), (std::vector<std::string>{"Ç.txt", "новый.txt"}));
}

// ---- hostile archives ----

TEST(HostileArchives, OverlappingEntriesAreRefused) {
    std::string refused = zip_text("invalid Zip archive: Overlapping entries");
    {
        // Two directory records naming the same local header.
        zel_test::TempDir dest;
        auto r = extract(zip_of({{.name = "a.txt", .content = "aaaa"},
                                 {.name = "b.txt", .content = "bbbb", .offset = 0}}),
                         dest.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), refused);
        EXPECT_TRUE(tree(dest.path()).empty());
    }
    {
        // The quoted-overlap bomb: a whole valid entry (header and data) lies inside the
        // stored data of another, so both would decode the same bytes.
        Item inner{.name = "in.txt", .content = "inner"};
        // Its local header (30 bytes and the name) and data, as an archive of it alone begins.
        std::string quoted =
            zip_of({inner}).substr(0, 30 + inner.name.size() + inner.content.size());
        Item outer{.name = "out.txt", .content = "xx" + quoted};
        inner.offset = 30 + outer.name.size() + 2;
        std::string archive = zip_of({outer, inner});
        // The second copy of inner's header the writer put after outer is not referenced.
        zel_test::TempDir dest;
        auto r = extract(archive, dest.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), refused);
        EXPECT_TRUE(tree(dest.path()).empty());
    }
}

TEST(HostileArchives, TruncatedArchivesAndGarbageAreNotArchives) {
    std::string archive = zip_of({{.name = "a.txt", .content = "alpha", .method = 8},
                                  {.name = "b/c.txt", .content = std::string(300, 'c')}});
    zel_test::TempDir dest;
    for (std::size_t n = 0; n < archive.size(); ++n) {
        auto r = extract(archive.substr(0, n), dest.path());
        ASSERT_FALSE(r) << "cut at " << n;
        EXPECT_EQ(r.error().text.rfind(text::kZip, 0), 0u) << r.error();
    }
    EXPECT_EQ(extract(archive.substr(0, 100), dest.path()).error(),
              zip_text("invalid Zip archive: Could not find EOCD"));
    std::mt19937 rng(7);
    for (std::size_t size : {0, 1, 21, 22, 100, 5000, 70000}) {
        std::string junk(size, '\0');
        for (char& ch : junk) ch = static_cast<char>(rng());
        EXPECT_FALSE(extract(junk, dest.path())) << size;
        // Junk that ends in an end record pointing nowhere.
        std::string tail;
        put32(tail, 0x06054b50);
        put16(tail, 0);
        put16(tail, 0);
        put16(tail, 3);
        put16(tail, 3);
        put32(tail, 0x100000);
        put32(tail, static_cast<std::uint32_t>(rng()));
        put16(tail, 0);
        EXPECT_FALSE(extract(junk + tail, dest.path())) << size;
    }
    EXPECT_TRUE(tree(dest.path()).empty());
}

}  // namespace
