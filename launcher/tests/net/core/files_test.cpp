#include "net/core/files.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;

// What a path below a root would be led through: the first entry on its way that is no real
// folder and that a path would be followed through.
TEST(LinkOnWay, NamesTheFirstLinkOnTheWayAndNothingElse) {
    zel_test::TempDir dir;
    const fs::path root = dir.path() / "root";
    fs::create_directories(root / "real" / "deeper");
    zel_test::write_file(root / "file", "a file");
    EXPECT_EQ(link_on_way(root, root / "top.txt"), std::nullopt);
    EXPECT_EQ(link_on_way(root, root / "real" / "deeper" / "x"), std::nullopt);
    EXPECT_EQ(link_on_way(root, root / "missing" / "x"), std::nullopt) << "a missing folder";
    EXPECT_EQ(link_on_way(root, root / "file" / "x"), std::nullopt) << "no path leads through";
    EXPECT_EQ(link_on_way(root, dir.path() / "elsewhere" / "x"), root) << "not below the root";
    if (!zel_test::make_symlink(root / "real", root / "link") ||
        !zel_test::make_symlink(root / "real", root / "real" / "deeper" / "link"))
        GTEST_SKIP() << "this system does not let the test make symbolic links";
    EXPECT_EQ(link_on_way(root, root / "link"), std::nullopt) << "the path itself is not looked at";
    EXPECT_EQ(link_on_way(root, root / "link" / "x"), root / "link");
    EXPECT_EQ(link_on_way(root, root / "real" / "deeper" / "link" / "deeper" / "x"),
              root / "real" / "deeper" / "link");
    if (zel_test::make_fifo(root / "pipe")) {
        EXPECT_EQ(link_on_way(root, root / "pipe" / "x"), root / "pipe");
    }
}

}  // namespace
}  // namespace zel_launcher::net
