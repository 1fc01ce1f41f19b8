// The per-user folders: where the lookup puts them, and the stop when it cannot.

#include "net/core/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_support.hpp"

namespace net = zel_launcher::net;
namespace fs = std::filesystem;

TEST(Folders, ComeFromTheLookupAndAreNotCreated) {
    zel_test::IsolatedHome home;
    const auto folders = net::find_folders();
    ASSERT_TRUE(folders.has_value());
    EXPECT_EQ(folders->config, home.config_dir());
    EXPECT_EQ(folders->apps, home.apps_dir());
    EXPECT_FALSE(fs::exists(home.config_dir()));
    EXPECT_FALSE(fs::exists(home.apps_dir()));
}

TEST(Folders, WithoutTheXdgVariablesBothSitUnderHome) {
    if (zel_test::kOnWindows)
        GTEST_SKIP()
            << "Windows takes the folders from the known-folder lookup, not the environment";
    zel_test::IsolatedHome home;
    zel_test::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
    zel_test::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    const auto defaults = net::find_folders();
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->config, home.root() / ".config" / "zel");
    EXPECT_EQ(defaults->apps, home.root() / ".local" / "share" / "zel" / "apps");
}

TEST(FoldersDeathTest, AFailedLookupStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            zel_launcher::platform::set_user_folder_root_for_tests(fs::path());
            (void)net::folders_or_stop();
        },
        "no home dir");
}

TEST(FoldersDeathTest, NoHomeStopsTheProgram) {
    if (zel_test::kOnWindows)
        GTEST_SKIP()
            << "Windows takes the folders from the known-folder lookup, not the environment";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            zel_test::ScopedEnv no_home("HOME", std::nullopt);
            zel_test::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
            zel_test::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
            (void)net::folders_or_stop();
        },
        "no home dir");
}
