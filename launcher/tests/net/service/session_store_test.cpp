// token.json on disk: where it lives, who may read it, and that a failed write or a damaged
// file never costs the user more than that file.

#include "net/service/session_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace net = zel_launcher::net;
namespace fs = std::filesystem;

namespace {

using zel_launcher::platform::owner_only;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(zel_test::utf8(e.path().filename()));
    return names;
}

}  // namespace

TEST(SessionStore, TheFileIsInItsFolderWhichTheFirstSaveMakesOwnerOnly) {
    zel_test::IsolatedHome home;
    const fs::path folder = home.config_dir();
    EXPECT_EQ(net::token_path(folder), folder / "token.json");
    // Reading finds no session and makes nothing.
    EXPECT_EQ(net::load_token(folder), std::nullopt);
    EXPECT_FALSE(fs::exists(folder));

    net::save_token(folder, {"t", "e@x"});
    EXPECT_TRUE(fs::is_regular_file(folder / "token.json"));
    EXPECT_TRUE(owner_only(folder));
    if (zel_test::kOnWindows) {
        // The folders above it are shared with the products folder, which must take what the
        // profile gives: a private entry there would reach every installed product.
        EXPECT_FALSE(owner_only(folder.parent_path())) << "missing parents inherit";
        ASSERT_TRUE(zel_launcher::platform::create_folders(home.apps_dir()));
        EXPECT_FALSE(zel_launcher::platform::admits_only_user(home.apps_dir()))
            << "the products folder has no private entry, own or inherited";
    } else {
        // The XDG folders are the user's alone.
        EXPECT_TRUE(owner_only(folder.parent_path())) << "missing parents are the user's too";
    }
    EXPECT_FALSE(owner_only(home.root())) << "folders that were there are left as they were";
}

TEST(SessionStore, SaveLoadClear) {
    zel_test::IsolatedHome home;
    const net::Saved saved{"tok-\"1\"", " я@пример.рф "};
    net::save_token(home.config_dir(), saved);
    const fs::path file = home.config_dir() / "token.json";
    EXPECT_EQ(zel_test::read_file(file),
              "{\"token\":\"tok-\\\"1\\\"\",\"email\":\" я@пример.рф \"}");
    EXPECT_TRUE(owner_only(file));
    EXPECT_EQ(net::load_token(home.config_dir()), saved);
    EXPECT_EQ(names_in(home.config_dir()), std::vector<std::string>{"token.json"});

    net::save_token(home.config_dir(), {"second", "b@x"});
    EXPECT_EQ(net::load_token(home.config_dir()), (net::Saved{"second", "b@x"}));

    net::clear_token(home.config_dir());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(net::load_token(home.config_dir()), std::nullopt);
    net::clear_token(home.config_dir());  // already gone: nothing to report
}

TEST(SessionStore, FileIsOwnerOnlyWhateverCameBefore) {
    zel_test::IsolatedHome home;
    fs::create_directories(home.config_dir());
    const fs::path file = home.config_dir() / "token.json";
    zel_test::write_file(file, R"({"token":"old","email":"old@x"})");
    fs::permissions(file, fs::perms(0666));
    ASSERT_FALSE(owner_only(file));
    zel_test::with_open_umask([&] { net::save_token(home.config_dir(), {"new", "new@x"}); });
    EXPECT_TRUE(owner_only(file));
    EXPECT_EQ(net::load_token(home.config_dir()), (net::Saved{"new", "new@x"}));
}

TEST(SessionStore, UnusableFilesAreLeftAlone) {
    zel_test::IsolatedHome home;
    fs::create_directories(home.config_dir());
    const fs::path file = home.config_dir() / "token.json";
    struct Case {
        std::string text;
        std::optional<net::Saved> expected;
    };
    const std::vector<Case> cases = {
        {R"({"email":"e@x","token":"t"})", net::Saved{"t", "e@x"}},
        {R"({"token":"t","email":"e@x","remember":true})", net::Saved{"t", "e@x"}},
        {"{\"token\":\"t\",\"email\":\"e@x\"}\n", net::Saved{"t", "e@x"}},
        {R"({"token":1,"email":"e@x"})", std::nullopt},
        {R"({"token":"t"})", std::nullopt},
        {"\xEF\xBB\xBF{\"token\":\"t\",\"email\":\"e@x\"}", std::nullopt},
        {R"({"token":"t","email":"e@x"} junk)", std::nullopt},
        {R"({"token":"t","token":"u","email":"e@x"})", std::nullopt},
        {"{\"token\":\"\xc3\x28\",\"email\":\"e@x\"}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        zel_test::write_file(file, c.text);
        EXPECT_EQ(net::load_token(home.config_dir()), c.expected) << c.text;
        EXPECT_EQ(zel_test::read_file(file), c.text) << "the file stays as it was";
    }

    // A folder where the file should be: no session, and a save neither crashes nor leaves
    // debris behind.
    fs::remove(file);
    fs::create_directories(file / "inside");
    EXPECT_EQ(net::load_token(home.config_dir()), std::nullopt);
    net::save_token(home.config_dir(), {"t", "e"});
    net::clear_token(home.config_dir());
    EXPECT_EQ(names_in(home.config_dir()), std::vector<std::string>{"token.json"});
}

TEST(SessionStore, APipeInPlaceOfTheFileIsNoSessionAndNoWait) {
    zel_test::IsolatedHome home;
    fs::create_directories(home.config_dir());
    // No writer ever comes: the read must not wait for one.
    if (!zel_test::make_fifo(home.config_dir() / "token.json"))
        GTEST_SKIP() << "this system has no named pipes that live in a folder";
    EXPECT_EQ(net::load_token(home.config_dir()), std::nullopt);
}

TEST(SessionStore, FailedWriteKeepsThePreviousSession) {
    if (!zel_test::FileSizeLimit::supported) GTEST_SKIP() << zel_test::FileSizeLimit::kUnsupported;
    zel_test::IsolatedHome home;
    const net::Saved before{"old-token", "old@x"};
    net::save_token(home.config_dir(), before);

    // Let no file grow past a few bytes: the next, longer write must fail part-way.
    {
        zel_test::FileSizeLimit limit(16);
        net::save_token(home.config_dir(), {std::string(1000, 'n'), "new@x"});
    }

    EXPECT_EQ(net::load_token(home.config_dir()), before);
    EXPECT_EQ(names_in(home.config_dir()), std::vector<std::string>{"token.json"});
}
