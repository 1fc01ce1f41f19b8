#include "net/core/paths.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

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
    };
    for (const auto& c : cases) {
        auto got = confined_path(c.name);
        if (!c.expected) {
            EXPECT_FALSE(got) << c.name << " gave " << (got ? got->string() : "");
        } else {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(zel_test::generic_utf8(*got), *c.expected) << c.name;
        }
    }
}

TEST(PlainName, IsExactlyOneFolderName) {
    for (const char* ok : {"hello", "1.2.0", "my app", "v1..2", "тест"})
        EXPECT_TRUE(is_plain_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x", "/x", "C:"})
        EXPECT_FALSE(is_plain_name(bad)) << bad;
    EXPECT_FALSE(is_plain_name(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace zel_launcher::net
