// Archives written by real tools (fixtures/zip/make_fixtures.py), one per method and writer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "net/core/texts.hpp"
#include "net/zip/extract.hpp"
#include "net/zip/reader.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using zel_launcher::net::extract_zip;
namespace zip = zel_launcher::net::zip;

// The two files every fixture holds; the generator makes the same bytes.
std::string payload_text() {
    // Each line is 23 bytes (five digits, 17 characters of text and the newline), so it fits the
    // 32-byte buffer with its terminator, and the 400 lines make 9200 bytes.
    std::string s;
    char line[32];
    for (int i = 0; i < 400; ++i) {
        std::snprintf(line, sizeof line, "%05d zel payload line\n", i);
        s += line;
    }
    return s;
}

// A linear congruential generator with a fixed seed gives the same 2048 bytes on every run. The
// unsigned product wraps and the mask keeps 31 bits: the first step turns 12345 into 1406932606,
// whose bits 16 to 23 give the byte 0xDC. Changing the seed, a constant or the shift breaks the
// match with the stored archives.
std::string payload_binary() {
    std::string s;
    std::uint32_t x = 12345;
    for (int i = 0; i < 2048; ++i) {
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        s += static_cast<char>((x >> 16) & 0xff);
    }
    return s;
}

std::vector<std::uint8_t> fixture(const std::string& name) {
    std::string data = zel_test::read_file(fs::path(ZEL_FIXTURES_DIR) / "zip" / name);
    // The braces pick the iterator-range constructor, because string iterators do not convert to a
    // byte.
    return {data.begin(), data.end()};
}

// Every file below root, as paths relative to it.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.push_back(zel_test::generic_utf8(fs::relative(e.path(), root)));
    // Directory iteration order is unspecified, so sorting is what lets callers compare against a
    // fixed list. Directories are left out above, so an empty one goes unnoticed.
    std::sort(out.begin(), out.end());
    return out;
}

struct MethodCase {
    const char* file;
    // Holds the method number of the ZIP format, such as 8 for deflate.
    std::uint16_t text_method;  // of payload.txt, to be sure the fixture shows what it should
};

class Fixtures : public testing::TestWithParam<MethodCase> {};

TEST_P(Fixtures, ExtractsBothFiles) {
    const MethodCase& c = GetParam();
    auto archive = fixture(c.file);

    auto opened = zip::Archive::open(archive);
    ASSERT_TRUE(opened) << opened.error();
    // Without this flag, an archive lacking payload.txt would pass the method check by never
    // reaching it.
    bool seen = false;
    for (std::size_t i = 0; i < opened->size(); ++i) {
        if (opened->info(i).name != "payload.txt") continue;
        EXPECT_EQ(opened->info(i).method, c.text_method);
        seen = true;
    }
    EXPECT_TRUE(seen);

    zel_test::TempDir dest;
    auto r = extract_zip(archive, dest.path());
    ASSERT_TRUE(r) << r.error();
    // Comparing the whole list catches extra files as well as missing ones. The outer parentheses
    // keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(files_below(dest.path()), (std::vector<std::string>{"bin/data.bin", "payload.txt"}));
    EXPECT_EQ(zel_test::read_file(dest.path() / "payload.txt"), payload_text());
    EXPECT_EQ(zel_test::read_file(dest.path() / "bin" / "data.bin"), payload_binary());
}

INSTANTIATE_TEST_SUITE_P(
    MethodsAndTools, Fixtures,
    testing::Values(MethodCase{"stored.zip", 0}, MethodCase{"deflate.zip", 8},
                    MethodCase{"deflate_7z.zip", 8}, MethodCase{"deflate64.zip", 9},
                    MethodCase{"bzip2.zip", 12}, MethodCase{"bzip2_7z.zip", 12},
                    MethodCase{"lzma.zip", 14}, MethodCase{"lzma_7z.zip", 14},
                    MethodCase{"zstd.zip", 93}, MethodCase{"xz.zip", 95},
                    MethodCase{"infozip.zip", 8}, MethodCase{"infozip_stream.zip", 8},
                    MethodCase{"infozip_zip64.zip", 8}, MethodCase{"zip64_local.zip", 8},
                    MethodCase{"bsdtar.zip", 8}),
    [](const testing::TestParamInfo<MethodCase>& info) {
        std::string name = info.param.file;
        // Test names must be unique and may not contain dots, so "deflate_7z.zip" becomes
        // "deflate_7z". Two fixtures that differ only after the first dot would collide.
        name = name.substr(0, name.find('.'));
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(FixtureLzma, EndMarkerFlagFollowsTheWriter) {
    // python writes the end marker (bit 1), 7-Zip was told not to: both decode above.
    auto with = zip::Archive::open(fixture("lzma.zip"));
    auto without = zip::Archive::open(fixture("lzma_7z.zip"));
    ASSERT_TRUE(with && without);
    for (std::size_t i = 0; i < without->size(); ++i) {
        // Bit 1 means an end marker only for LZMA, so entries with other methods are skipped. The
        // lzma_7z.zip case above ensures that at least payload.txt uses method 14.
        if (without->info(i).method == 14) {
            EXPECT_EQ(without->info(i).flags & 2, 0);
        }
    }
    EXPECT_NE(with->info(0).flags & 2, 0);
}

TEST(FixtureEncrypted, StopsAtTheEncryptedEntry) {
    const std::string expected = std::string(zel_launcher::net::text::kZip) +
                                 "unsupported Zip archive: Password required to decrypt file";
    {
        // Traditional PKWARE encryption on the second entry; the first stays written.
        zel_test::TempDir dest;
        auto r = extract_zip(fixture("zipcrypto.zip"), dest.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), expected);
        // The failed extraction does not roll back: the entry before the encrypted one is still on
        // disk.
        EXPECT_EQ(files_below(dest.path()), std::vector<std::string>{"bin/data.bin"});
    }
    {
        // AES (method 99).
        zel_test::TempDir dest;
        // A fresh directory keeps the file left by the first block out of this check.
        auto r = extract_zip(fixture("aes.zip"), dest.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), expected);
        EXPECT_TRUE(files_below(dest.path()).empty());
    }
}

TEST(FixtureLink, SymbolicLinkEntryBecomesARegularFile) {
    zel_test::TempDir dest;
    auto r = extract_zip(fixture("infozip_symlink.zip"), dest.path());
    ASSERT_TRUE(r) << r.error();
    // Checked separately because is_regular_file follows links and would also accept a link to a
    // regular file.
    EXPECT_FALSE(fs::is_symlink(dest.path() / "link"));
    EXPECT_TRUE(fs::is_regular_file(dest.path() / "link"));
    // The link's target path ends up as the file's content.
    EXPECT_EQ(zel_test::read_file(dest.path() / "link"), "payload.txt");
}

// Both names come from the same UTF-8 bytes. The first letter is D0 B4, which code page 437 shows
// as "╨┤", so six letters become twelve characters when the flag is missing.
TEST(FixtureNames, FlagDecidesBetweenUtf8AndCodePage437) {
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {
        // 7-Zip sets the UTF-8 flag.
        {"7z_utf8_name.zip", "данные.txt"},
        // Raw UTF-8 bytes without the flag are code page 437, as the format prescribes.
        {"infozip_8bit_name.zip", "╨┤╨░╨╜╨╜╤ï╨╡.txt"},
    };
    for (const Case& c : cases) {
        zel_test::TempDir dest;
        auto r = extract_zip(fixture(c.file), dest.path());
        ASSERT_TRUE(r) << c.file << ": " << r.error();
        EXPECT_EQ(files_below(dest.path()), std::vector<std::string>{c.name}) << c.file;
        EXPECT_EQ(zel_test::read_file(dest.path() / zel_test::path_of(c.name)), "unicode name\n");
    }
}

}  // namespace
