/*
 * Checks when a staging folder appears on disk and when it goes, using real temporary directories.
 * Constructing a StagingFolder touches nothing; get() makes the folder and returns its path or an
 * error, and the destructor deletes it with its contents. The tests therefore keep objects in
 * inner blocks and look at the disk after the closing brace. What a run leaves when its destructor
 * never ran is handled by the static clear_stale, which goes by the name prefix right below the
 * destination.
 */
#include "net/zip/staging.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

#include "net/core/texts.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using zel_launcher::net::zip::StagingFolder;

// Counts direct children only. A default-constructed directory_iterator is the end of the range,
// and the one for a missing folder throws, so the folder must exist.
std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(StagingFolder, MadeOnFirstUseBelowTheDestinationAndGoneWithWhatIsLeftInIt) {
    zel_test::TempDir dest;
    fs::path made;
    {
        StagingFolder staging(dest.path());
        EXPECT_EQ(entries_in(dest.path()), 0u) << "made before it was needed";
        auto first = staging.get();
        ASSERT_TRUE(first) << first.error();
        made = *first;
        EXPECT_EQ(made.parent_path(), dest.path());
        EXPECT_TRUE(zel_test::utf8(made.filename()).starts_with(".zel-unpack-"));
        EXPECT_TRUE(fs::is_directory(made));
        EXPECT_EQ(*staging.get(), made) << "one folder per extraction";
        // What a stopped extraction leaves: a half-written file and a folder.
        zel_test::write_file(made / "3", "half");
        fs::create_directories(made / "sub");
        zel_test::write_file(made / "sub" / "4", "x");

        // Another extraction's folder has a name of its own.
        StagingFolder other(dest.path());
        auto second = other.get();
        ASSERT_TRUE(second) << second.error();
        // Both folders exist here, as `staging` is still in scope; equal names would mean two
        // extractions sharing one folder.
        EXPECT_NE(*second, made);
    }
    // Zero covers the nested `sub/4` as well, so removal is recursive, and the destination itself
    // is still there to be listed.
    EXPECT_EQ(entries_in(dest.path()), 0u);
    { StagingFolder unused(dest.path()); }
    // With get() never called, the destructor has no folder to delete and must leave the
    // destination as it was.
    EXPECT_EQ(entries_in(dest.path()), 0u);
}

// A folder of the caller's name, folders above it made with it; removed at once on request,
// made again by the next use, and gone with what it holds when it goes.
TEST(StagingFolder, ANamedOneIsThatFolderMadeAgainAfterItsRemoval) {
    zel_test::TempDir root;
    const fs::path folder = root.path() / "product" / ".zel-early";
    {
        StagingFolder staging(StagingFolder::Named{folder});
        EXPECT_FALSE(fs::exists(root.path() / "product")) << "made before it was needed";
        auto made = staging.get();
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(*made, folder);
        zel_test::write_file(folder / "0", "staged");
        staging.remove();
        EXPECT_FALSE(fs::exists(folder));
        // remove() takes only the named folder; the parent made on the way to it stays.
        EXPECT_TRUE(fs::is_directory(root.path() / "product"));
        // After remove() a remembered path is not enough: get() has to make the folder again, and
        // empty, without the earlier `0`.
        ASSERT_TRUE(staging.get());
        EXPECT_TRUE(fs::is_empty(folder));
        zel_test::write_file(folder / "1", "staged");
    }
    EXPECT_FALSE(fs::exists(folder));
}

TEST(StagingFolder, AFolderThatCannotBeMadeSaysWhyAndIsTriedAgain) {
    zel_test::TempDir root;
    const fs::path dest = root.path() / "not-yet";
    // Built from a plain destination, the object makes its folder only inside an existing one; the
    // missing parent is an error, unlike with Named.
    StagingFolder staging(dest);
    auto failed = staging.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, zel_launcher::net::ErrorKind::io);
    EXPECT_EQ(failed.error().text,
              zel_launcher::net::text::kFs + zel_test::os_text(zel_test::os_code::no_such_folder));
    EXPECT_FALSE(fs::exists(dest));

    fs::create_directories(dest);
    // The same object is asked again, so a failed get() must not be remembered as the answer.
    auto made = staging.get();
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(fs::is_directory(*made));
}

TEST(StagingFolder, ALeftoverOfAKilledRunIsClearedAndNothingElse) {
    zel_test::TempDir dest;
    fs::create_directories(dest.path() / ".zel-unpack-00000000deadbeef" / "sub");
    zel_test::write_file(dest.path() / ".zel-unpack-00000000deadbeef" / "sub" / "7", "left");
    zel_test::write_file(dest.path() / ".zel-unpack-", "also ours by its name");
    zel_test::write_file(dest.path() / "zel-unpack-1", "the product's");
    // Lacks the final dash of the prefix, so it does not match.
    zel_test::write_file(dest.path() / ".zel-unpack", "the product's");
    fs::create_directories(dest.path() / "bin" / ".zel-unpack-1");  // not right below

    StagingFolder::clear_stale(dest.path());
    EXPECT_FALSE(fs::exists(dest.path() / ".zel-unpack-00000000deadbeef"));
    EXPECT_FALSE(fs::exists(dest.path() / ".zel-unpack-"));
    EXPECT_TRUE(fs::exists(dest.path() / "zel-unpack-1"));
    EXPECT_TRUE(fs::exists(dest.path() / ".zel-unpack"));
    EXPECT_TRUE(fs::exists(dest.path() / "bin" / ".zel-unpack-1"));
    // A destination that does not exist yet has nothing to clear.
    StagingFolder::clear_stale(dest.path() / "missing");
}

}  // namespace
