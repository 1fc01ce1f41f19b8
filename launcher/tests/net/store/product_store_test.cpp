/*
 * Checks where a product's build lies, which version it goes by, when it counts as installed and
 * how its folder is opened. Paths are built from slug and version, and the marker inside the
 * version folder decides whether the build is installed. Names that lead out of the products
 * folder are refused both when asking and when opening.
 */
#include "net/store/product_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/service/records.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using zel_test::IsolatedHome;
using zel_test::ScopedEnv;

// The second pair has letters beyond ASCII, which have to become the same path as path_of gives.
TEST(ProductStore, ProductFolderIsBelowTheProductsFolder) {
    EXPECT_EQ(product_dir("/apps", "hello", "2.1"), fs::path("/apps") / "hello" / "2.1");
    EXPECT_EQ(product_dir("/apps", "привет", "1.0–rc"),
              fs::path("/apps") / zel_test::path_of("привет") / zel_test::path_of("1.0–rc"));
}

// 1.0.0 stands for a version that is absent, not for an empty one.
TEST(ProductStore, BuildVersionDefaultsToOneZeroZero) {
    Entitlement e;
    e.slug = "hello";
    EXPECT_EQ(build_version(e), "1.0.0");
    e.version = "2.1";
    EXPECT_EQ(build_version(e), "2.1");
    e.version = "";
    EXPECT_EQ(build_version(e), "") << "a present version is used verbatim";
}

// The steps build on one folder: no folder, files without a marker, a marker file, then a folder
// in the marker's place.
TEST(ProductStore, InstalledIsTheMarkerOnly) {
    IsolatedHome home;
    fs::path dir = home.apps_dir() / "hello" / "1.0.0";
    EXPECT_FALSE(installed(zel_test::apps(), "hello", "1.0.0"));

    fs::create_directories(dir);
    zel_test::write_file(dir / "app", "binary");
    EXPECT_FALSE(installed(zel_test::apps(), "hello", "1.0.0"))
        << "all files but no marker is not installed";

    zel_test::write_file(dir / ".ok", "");
    EXPECT_TRUE(installed(zel_test::apps(), "hello", "1.0.0"));
    EXPECT_FALSE(installed(zel_test::apps(), "hello", "2.0")) << "versions never share a marker";

    fs::remove(dir / ".ok");
    fs::create_directory(dir / ".ok");
    EXPECT_TRUE(installed(zel_test::apps(), "hello", "1.0.0")) << "a folder named .ok counts";

    // Joined as they are, ".." and "hello" would point beside the products folder.
    EXPECT_FALSE(installed(zel_test::apps(), "..", "hello"))
        << "names that leave the products folder";
    EXPECT_FALSE(installed(zel_test::apps(), "hello", "../../x"));
}

// The link first leads to an existing file and then to a missing one, so the target's existence
// decides.
TEST(ProductStore, AMarkerLinkIsFollowed) {
    IsolatedHome home;
    fs::path dir = home.apps_dir() / "hello" / "1.0.0";
    fs::create_directories(dir);
    zel_test::write_file(dir / "app", "binary");
    if (!zel_test::make_symlink(dir / "app", dir / ".ok"))
        GTEST_SKIP() << "this system does not let the test make symbolic links";
    EXPECT_TRUE(installed(zel_test::apps(), "hello", "1.0.0")) << "links are followed";
    fs::remove(dir / ".ok");
    ASSERT_TRUE(zel_test::make_symlink(dir / "gone", dir / ".ok"));
    EXPECT_FALSE(installed(zel_test::apps(), "hello", "1.0.0")) << "a dangling link is no marker";
}

// The script writes to a .tmp file and renames it, so the log appears complete or not at all.
TEST(ProductStore, OpenFolderCreatesItAndPassesItAsOneArgument) {
    if (zel_test::kOnWindows)
        GTEST_SKIP() << "explorer cannot be replaced by a stand-in that records its arguments";
    IsolatedHome home;
    zel_test::TempDir bin;
    fs::path log = bin.path() / "opened.txt";
    // A stand-in file manager that records its arguments, one per line.
    zel_test::write_file(bin.path() / "xdg-open",
                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                             log.string() + ".tmp' && mv '" + log.string() + ".tmp' '" +
                             log.string() + "'\n");
    fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
    ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));

    // The space would split the path into two logged lines if it were passed unquoted.
    fs::path dir = product_dir(zel_test::apps(), "my app", "1.0.0");
    open_folder(home.apps_dir(), dir);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(installed(zel_test::apps(), "my app", "1.0.0"))
        << "an opened folder is not an install";
    // The program may still be running when open_folder returns, so this waits up to 200 * 10 ms =
    // 2 s.
    for (int i = 0; i < 200 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(zel_test::read_file(log), zel_test::utf8(dir) + "\n");

    // A folder outside the products folder is neither created nor opened.
    fs::path outside = home.root() / "outside";
    // The path starts with the products folder and then climbs out, so comparing prefixes would
    // not catch it.
    open_folder(home.apps_dir(), home.apps_dir() / ".." / ".." / "outside");
    EXPECT_FALSE(fs::exists(outside));
}

}  // namespace
}  // namespace zel_launcher::net
