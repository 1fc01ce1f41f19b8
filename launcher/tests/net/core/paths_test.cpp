#include "net/core/paths.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

// Both slashes separate, and ".." removes the part before it: a\..\b.txt becomes b.txt. In
// x/../../y the second ".." has nothing left to remove, so the name is refused.
TEST(ConfinedPath, KeepsNamesInsideTheirFolder) {
    struct Case {
        std::string name;
        std::optional<std::string> expected;  // nullopt: no confined path
    };
    const Case cases[] = {
        {"app.exe", "app.exe"},
        {"bin/app.exe", "bin/app.exe"},
        {"bin\\app.exe", "bin/app.exe"},
        {"a\\..\\b.txt", "b.txt"},
        {"a/./b//c.txt", "a/b/c.txt"},
        {"dir/", "dir"},
        {"a/..", ""},
        {"../evil.dll", std::nullopt},
        {"a\\..\\..\\x.txt", std::nullopt},
        {"/abs.txt", std::nullopt},
        {"\\abs.txt", std::nullopt},
        {"C:\\x.txt", std::nullopt},
        {"c:x.txt", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"..", std::nullopt},
        {"x/../../y", std::nullopt},
        {"", std::nullopt},
        // Windows would read these as another drive, a stream, a device or another name, so
        // they name nothing here either: one archive gives one tree on every system.
        {"sub/z:escaped.txt", std::nullopt},
        {"sub\\z:\\escaped2.txt", std::nullopt},
        {"a.txt:hidden", std::nullopt},
        {"sub/c:x/../a.txt", std::nullopt},
        {"CON", std::nullopt},
        {"bin/nul.txt", std::nullopt},
        {"Aux.tar.gz", std::nullopt},
        {"prn/x", std::nullopt},
        {"com1", std::nullopt},
        {"LpT9.log", std::nullopt},
        {"com\xC2\xB9.txt", std::nullopt},
        {"nul .txt", std::nullopt},
        {"conout$", std::nullopt},
        {"evil.", std::nullopt},
        {"evil ", std::nullopt},
        {"dir./x.txt", std::nullopt},
        {"dir /x.txt", std::nullopt},
        {"...", std::nullopt},
        // Near misses are plain names.
        {"console.txt", "console.txt"},
        {"com10.txt", "com10.txt"},
        {"com0", "com0"},
        {"lpt", "lpt"},
        {"nul-free/auxiliary.dat", "nul-free/auxiliary.dat"},
        {" lead.txt", " lead.txt"},
        {".hidden", ".hidden"},
        {"a.b.c", "a.b.c"},
    };
    for (const auto& c : cases) {
        auto got = confined_path(c.name);
        // A refusal differs from an empty path: "a/.." is accepted and gives "", while the empty
        // name is refused.
        if (!c.expected) {
            EXPECT_FALSE(got) << c.name << " gave " << (got ? got->string() : "");
        } else {
            // ASSERT stops here on a refusal, because the next line dereferences the result.
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(zel_test::generic_utf8(*got), *c.expected) << c.name;
        }
    }
}

// Stricter than confined_path: "a/b" stays inside its folder but is two names, so it fails here.
// Dots inside a name are fine, as in v1..2, but a trailing dot or space is not.
TEST(PlainName, IsExactlyOneFolderName) {
    for (const char* ok : {"hello", "1.2.0", "my app", "v1..2", "тест"})
        EXPECT_TRUE(is_plain_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x", "/x", "C:", "a:b", "nul",
                            "Com3.txt", "1.0.", "1.0 "})
        EXPECT_FALSE(is_plain_name(bad)) << bad;
    // The length is given so that the NUL and the "b" after it reach the check.
    EXPECT_FALSE(is_plain_name(std::string("a\0b", 3)));
}

TEST(ReservedTopName, CoversTheNameAndEverythingBelowItInAnyCase) {
    struct Case {
        std::string name;
        bool reserved;
    };
    const Case cases[] = {
        {".ok", true},       {".OK", true},   {".Ok/", true},     {"x/../.ok", true},
        {".ok/inner", true}, {"./.ok", true}, {"sub/.ok", false}, {".ok.txt", false},
        {"ok", false},       {"a/..", false},
    };
    for (const auto& c : cases) {
        auto relative = confined_path(c.name);
        ASSERT_TRUE(relative) << c.name;
        EXPECT_EQ(is_reserved_top_name(*relative, kInstalledMarker), c.reserved) << c.name;
    }
}

}  // namespace
}  // namespace zel_launcher::net
