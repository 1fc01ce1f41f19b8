/*
 * Checks what removing a product, its old versions or one version takes from the disk, what it
 * leaves and what it reports. The Store fixture lays out a product folder with two installed
 * versions; the tests change it, call a removal and look at the folder, the counts and the error.
 * The old versions are chosen by the announced version or the kept record, and a removal works
 * under the same lock file an install uses. Tests that loop over cases call SetUp themselves to
 * lay the folder out again.
 */
#include "net/store/removal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#include "net/core/texts.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/download_file.hpp"
#include "net/store/early_unpack.hpp"
#include "net/store/file_list.hpp"
#include "net/store/product_record.hpp"
#include "net/store/product_store.hpp"
#include "platform/tree.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using zel_test::read_file;

// Creates the missing parent folders first, so a test can name a deep path in one call.
void write_file(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    zel_test::write_file(path, data);
}

// The record an install keeps: the version the service announced then.
void keep_record(const fs::path& folder, const std::string& version) {
    // The slug "hello" matches the folder of the fixture; a record with another slug would not be
    // accepted there. The 64 letters only have the length of a SHA-256 hash in hex, as nothing is
    // downloaded.
    keep_product_record(folder, Entitlement{"hello", "Hello", version, "bin/app",
                                            Latest{"b.zip", 1, std::string(64, 'a')}});
}

// A product folder as installs leave it: versions with their markers, files and lists, the
// kept download and its record, a staging folder, the lock.
class Store : public ::testing::Test {
  protected:
    // Also called by the tests in their loops. It writes over what is there and removes nothing
    // extra, so those tests clear the folder or undo their changes between rounds.
    void SetUp() override {
        for (const char* v : {"1.0", "2.0"}) {
            // The size gives the tests a lower bound: a version takes at least 10000 bytes.
            write_file(version(v) / "bin" / "app", std::string(10000, 'a'));
            write_file(version(v) / ".ok", "");
            // The list lies in the product's folder and not in the version's, so a removal has to
            // take it separately.
            write_file(file_list_in(folder(), v), R"({"format":1,"files":[]})");
        }
        // The texts differ between the versions, so a test can tell that the kept save is the one
        // that was there and not a copy of the other.
        write_file(version("1.0") / "saves" / "slot1.sav", "the user's, in the old version");
        write_file(version("2.0") / "saves" / "slot1.sav", "the user's, in the kept version");
        write_file(DownloadFile::file_in(folder()), "part");
        write_file(DownloadFile::record_in(folder()), "{}");
        // What an install ended while it staged entries leaves: no version of the product.
        write_file(EarlyUnpack::folder_in(folder()) / "0", "staged");
        // The file alone holds nothing; a lock exists while a FileLock on it does.
        write_file(lock_in(folder()), "");
        // 2.0's marker is the newer, as an install leaves it; no rule goes by it.
        fs::last_write_time(version("1.0") / ".ok",
                            fs::file_time_type::clock::now() - std::chrono::hours(24));
    }
    fs::path folder() const { return home.apps_dir() / "hello"; }
    fs::path version(const char* v) const { return folder() / v; }
    // Sets the marker's time, to show that the choice of a version does not depend on it.
    void set_marker_time(const char* v, fs::file_time_type when) {
        fs::last_write_time(version(v) / ".ok", when);
    }

    zel_test::IsolatedHome home;
    // A second temporary folder, for link targets that a removal must not reach.
    zel_test::TempDir outside;
};

TEST_F(Store, SizesAreCountedPerVersion) {
    const ProductOnDisk use = disk_use(home.apps_dir(), "hello");
    // The download and the staging folder also lie in the product's folder and must not be counted
    // as versions.
    ASSERT_EQ(use.versions.size(), 2u);
    EXPECT_EQ(use.versions[0].version, "1.0");
    for (const VersionOnDisk& v : use.versions) {
        EXPECT_TRUE(v.installed);
        // A lower bound and not an exact size, since what a version's bytes include beyond the
        // 10000 of its app file is not fixed here.
        EXPECT_GE(v.bytes, 10000u);
    }
    // Lists, download, staged entries: what belongs to no single version.
    EXPECT_GT(use.other_bytes, 0u);
    EXPECT_EQ(use.total(), use.versions[0].bytes + use.versions[1].bytes + use.other_bytes);
    // A product that is not there has size 0 and is no error.
    EXPECT_EQ(disk_use(home.apps_dir(), "nothing-here").total(), 0u);
}

TEST_F(Store, RemovingTheProductTakesEverythingAndFollowsNoLink) {
    write_file(outside.path() / "keep.txt", "not the launcher's");
    write_file(outside.path() / "dir" / "inner.txt", "not the launcher's either");
    // One link to a file and one to a folder, as following the second would empty a whole folder.
    // Where links cannot be made the test goes on without them.
    const bool links = zel_test::make_symlink(outside.path() / "keep.txt", version("2.0") / "l") &&
                       zel_test::make_symlink(outside.path() / "dir", version("2.0") / "d");
    // Measured before the removal, with the links in place, because afterwards there is nothing to
    // measure.
    const std::uint64_t total = disk_use(home.apps_dir(), "hello").total();

    auto removed = remove_product(home.apps_dir(), "hello");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->versions, 2u);
    // What the user is told was freed has to equal what the size display showed before.
    EXPECT_EQ(removed->freed, total);
    EXPECT_FALSE(fs::exists(folder()));
    // The products folder itself stays, as other products live in it.
    EXPECT_TRUE(fs::exists(home.apps_dir()));
    if (links) {
        EXPECT_EQ(read_file(outside.path() / "keep.txt"), "not the launcher's");
        EXPECT_EQ(read_file(outside.path() / "dir" / "inner.txt"), "not the launcher's either");
    }
    // Nothing left: nothing to do, and no failure.
    auto again = remove_product(home.apps_dir(), "hello");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->versions, 0u);
    // ".." would name the parent of the products folder; it must fail and not count as a product
    // that is absent.
    EXPECT_FALSE(remove_product(home.apps_dir(), ".."));
}

// The version to keep is given outright here, so no record is needed.
TEST_F(Store, RemovingOldVersionsKeepsOneWithTheUsersFilesAndTheDownload) {
    auto removed = remove_versions_except(home.apps_dir(), "hello", "2.0");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->versions, 1u);
    EXPECT_FALSE(fs::exists(version("1.0")));
    // A list left behind would describe files that no longer exist.
    EXPECT_FALSE(fs::exists(file_list_in(folder(), "1.0")));
    EXPECT_EQ(read_file(version("2.0") / "saves" / "slot1.sav"), "the user's, in the kept version");
    EXPECT_TRUE(installed(home.apps_dir(), "hello", "2.0"));
    EXPECT_TRUE(fs::exists(file_list_in(folder(), "2.0")));
    // The kept download belongs to no version, so removing old ones leaves it.
    EXPECT_TRUE(fs::exists(DownloadFile::file_in(folder())));
}

// The cases set marker times against the expected answer, so a choice by the newest marker would
// fail. Two sources count instead: the version given by the caller and, without one, the record.
TEST_F(Store, OldVersionsGoByTheVersionAnnouncedLastNotByTheNewestMarker) {
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* what;
        std::function<void()> stage;
        std::optional<std::string> announced;  // the window's, from the service's answer
        const char* kept;
    };
    // In the last case the record says 2.0 and the caller says 1.0, and 1.0 is kept. The
    // future-time case dates 1.0 a year ahead and still expects 2.0.
    const Case cases[] = {
        // The service went back to 1.0: its record says so, while 2.0's marker is the newer.
        {"a rollback", [&] { keep_record(folder(), "1.0"); }, std::nullopt, "1.0"},
        {"equal marker times",
         [&] {
             keep_record(folder(), "2.0");
             set_marker_time("1.0", now);
             set_marker_time("2.0", now);
         },
         std::nullopt, "2.0"},
        {"a marker time in the future",
         [&] {
             keep_record(folder(), "2.0");
             set_marker_time("1.0", now + std::chrono::hours(24 * 365));
         },
         std::nullopt, "2.0"},
        // The window has the service's answer now, which wins over the record kept before.
        {"the window's announced version", [&] { keep_record(folder(), "2.0"); }, "1.0", "1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has called SetUp once already; this call lays the folder out for the
        // rounds after the first.
        SetUp();
        c.stage();
        // Turned into a std::string so that the text is compared and not the pointers.
        const char* gone = std::string(c.kept) == "1.0" ? "2.0" : "1.0";
        // The choice is checked by itself before the removal, so a failure tells whether the
        // choice or the deletion went wrong.
        EXPECT_EQ(version_to_keep(home.apps_dir(), "hello", c.announced), c.kept);
        auto removed = remove_old_versions(home.apps_dir(), "hello", c.announced);
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_EQ(removed->versions, 1u);
        EXPECT_FALSE(fs::exists(version(gone)));
        EXPECT_TRUE(installed(home.apps_dir(), "hello", c.kept));
        EXPECT_TRUE(fs::exists(version(c.kept) / "saves" / "slot1.sav"));
        // Takes the record and the changed marker times away, so the next case starts from the
        // plain layout.
        fs::remove_all(folder());
    }
}

// When the version to keep is unknown or not installed, deleting the others could leave the user
// with no working build. The removal then has to fail with the reason and touch nothing.
TEST_F(Store, OldVersionsStayWhenNoChoiceIsClear) {
    // Two cases end in this text: 3.0 named by the record, and 3.0 named by the caller over a
    // record that says 2.0.
    const std::string not_installed = text::fill(text::kAnnouncedNotInstalled, {"3.0"});
    struct Case {
        const char* what;
        std::function<void()> stage;
        std::optional<std::string> announced;
        std::string why;
    };
    // An announced version that is not installed does not fall back to the record, even though the
    // record's 2.0 is installed. A folder without its marker counts as not installed, so 2.0 is
    // then no version to keep either.
    const Case cases[] = {
        {"no record", [] {}, std::nullopt, text::kNoAnnouncedVersion},
        {"a record that does not read",
         [&] { write_file(product_record_in(folder()), "{\"slug\":"); }, std::nullopt,
         text::kNoAnnouncedVersion},
        {"a record of another product",
         [&] {
             keep_product_record(folder(), Entitlement{"other", "Other", "2.0", "bin/app",
                                                       Latest{"b.zip", 1, std::string(64, 'a')}});
         },
         std::nullopt, text::kNoAnnouncedVersion},
        {"the record's version not installed", [&] { keep_record(folder(), "3.0"); }, std::nullopt,
         not_installed},
        {"the announced version not installed", [&] { keep_record(folder(), "2.0"); }, "3.0",
         not_installed},
        {"a version folder without its marker",
         [&] {
             keep_record(folder(), "2.0");
             fs::remove(version("2.0") / ".ok");
         },
         std::nullopt, text::fill(text::kAnnouncedNotInstalled, {"2.0"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.stage();
        auto removed = remove_old_versions(home.apps_dir(), "hello", c.announced);
        // ASSERT, because error() is read next.
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), c.why);
        EXPECT_EQ(removed.error().kind, ErrorKind::missing);
        // The saves of both versions are checked, since a wrong choice could have taken either
        // one.
        EXPECT_TRUE(fs::exists(version("1.0") / "saves" / "slot1.sav"));
        EXPECT_TRUE(fs::exists(version("2.0") / "saves" / "slot1.sav"));
        // Undoes what a case may have staged: the record here, the marker on the next line. The
        // folder is not laid out again, as nothing was removed.
        fs::remove(product_record_in(folder()));
        write_file(version("2.0") / ".ok", "");
    }
}

TEST_F(Store, OneVersionIsRemovedByItsNameAndNothingElse) {
    keep_record(folder(), "2.0");
    // Index 0 is 1.0, the version removed next. Taken beforehand as the upper bound for what may
    // be reported as freed.
    const std::uint64_t bytes = disk_use(home.apps_dir(), "hello").versions[0].bytes;
    auto removed = remove_version(home.apps_dir(), "hello", "1.0");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->versions, 1u);
    EXPECT_GE(removed->freed, 10000u);
    // Between 10000 and the version's counted bytes, so the other version's files cannot have been
    // added in.
    EXPECT_LE(removed->freed, bytes);
    EXPECT_FALSE(fs::exists(version("1.0")));
    EXPECT_FALSE(fs::exists(file_list_in(folder(), "1.0")));
    EXPECT_EQ(read_file(version("2.0") / "saves" / "slot1.sav"), "the user's, in the kept version");
    EXPECT_TRUE(installed(home.apps_dir(), "hello", "2.0"));
    EXPECT_TRUE(fs::exists(file_list_in(folder(), "2.0")));
    // The record names 2.0, which is still there, so it stays.
    EXPECT_TRUE(fs::exists(product_record_in(folder())));
    EXPECT_TRUE(fs::exists(DownloadFile::file_in(folder())));

    // The version the record names goes too when it is the one named.
    ASSERT_TRUE(remove_version(home.apps_dir(), "hello", "2.0"));
    EXPECT_FALSE(fs::exists(version("2.0")));
    // The last version is gone, but the product's folder stays.
    EXPECT_TRUE(fs::exists(folder()));
    // The same call again finds nothing and succeeds with a count of 0.
    auto nothing = remove_version(home.apps_dir(), "hello", "2.0");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->versions, 0u);
    // Names that are no version: they climb out, reach into a version, name the store's own
    // download or are empty. Joined to the folder, the empty one would mean the product itself.
    for (const char* bad : {"..", "../hello", "2.0/saves", ".zel-download", ""}) {
        SCOPED_TRACE(bad);
        auto refused = remove_version(home.apps_dir(), "hello", bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::unsafe_value);
    }
    // ".zel-download" was among the refused names, so the download must still be there.
    EXPECT_TRUE(fs::exists(DownloadFile::file_in(folder())));
}

// An install that opened the lock file while a removal held it must not hold it after the
// removal: its lock would be on a file without a name, and a third launcher would make a new
// one and install beside it.
TEST_F(Store, AnInstallThatOpenedTheLockDuringARemovalHoldsNothingAfterIt) {
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "the product" : "the old versions");
        SetUp();
        // Without a record the removal of old versions would refuse, and the case would not reach
        // the lock.
        keep_record(folder(), "2.0");
        // Empty until the hook has run, which is how the test knows that the removal took place
        // inside try_lock.
        std::optional<Result<Removed>> removed;
        // Run between the install's opening of the lock file and its locking of it.
        platform::testing::on_next_lock_opened([&] {
            removed = whole ? remove_product(home.apps_dir(), "hello")
                            : remove_old_versions(home.apps_dir(), "hello");
        });
        {
            // first stays alive to the end of the block, so that second is tried while first may
            // still hold something.
            auto first = platform::FileLock::try_lock(lock_in(folder()));
            ASSERT_TRUE(removed.has_value());
            ASSERT_TRUE(*removed) << removed->error();
            // As lock_product does: the folder first, then the lock.
            fs::create_directories(folder());
            auto second = platform::FileLock::try_lock(lock_in(folder()));
            ASSERT_TRUE(second) << second.error();
            // At most one of the two may hold the lock. It does not matter which, so first may
            // have failed or come back empty.
            EXPECT_FALSE(first && *first && *second) << "two installs hold the product's lock";
        }
        fs::remove_all(folder());
    }
}

// A read-only folder of the user's and a tree deeper than the system's path limit.
TEST_F(Store, ARemovalTakesReadOnlyFoldersAndTreesOfAnyDepth) {
    // Takes the write permission from owner, group and others and leaves the rest, so the entry
    // can still be read and listed.
    auto read_only = [](const fs::path& p) {
        fs::permissions(p,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    };
    // stage returns false where the system cannot make the case; the loop then goes on to the next
    // one.
    const struct {
        const char* what;
        std::function<bool()> stage;  // false: not on this system
    } cases[] = {
        {"a tree 2,500 folders deep",
         [&] { return zel_test::make_deep_tree(version("1.0") / "saves", 2500); }},
        // Past Windows' MAX_PATH, within what wine can hold.
        {"a tree 300 folders deep",
         [&] { return zel_test::make_deep_tree(version("1.0") / "saves", 300); }},
        {"read-only folders",
         [&] {
             write_file(version("2.0") / "locked" / "inner.txt", "read-only");
             read_only(version("2.0") / "locked" / "inner.txt");
             read_only(version("2.0") / "locked");
             read_only(version("1.0"));  // its marker goes first, out of a read-only folder
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (!c.stage()) {
            // No GTEST_SKIP here, since that would end the test and drop the cases that follow.
            std::printf("skipped (the system refuses it): %s\n", c.what);
            continue;
        }
        zel_test::with_file_modes_binding([&] {
            // A failed ASSERT leaves the lambda and not the test, so the check and the cleanup
            // after it still run.
            auto removed = remove_product(home.apps_dir(), "hello");
            ASSERT_TRUE(removed) << removed.error();
            EXPECT_EQ(removed->versions, 2u);
        });
        EXPECT_FALSE(fs::exists(folder()));
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be cleared does
        // not end the loop.
        fs::remove_all(folder(), ignored);  // what a failure left, for the next case
    }
}

TEST_F(Store, NothingIsRemovedWhileAnInstallHoldsTheLock) {
    // Held by this same process, which must keep a removal out just as another launcher would.
    auto lock = platform::FileLock::try_lock(lock_in(folder()));
    ASSERT_TRUE(lock && *lock);
    // Both calls take the lock before they delete, so the versions are checked once, after the
    // loop.
    for (bool whole : {true, false}) {
        auto removed = whole ? remove_product(home.apps_dir(), "hello")
                             : remove_versions_except(home.apps_dir(), "hello", "2.0");
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), text::kInstallRunning);
    }
    EXPECT_TRUE(installed(home.apps_dir(), "hello", "1.0"));
    EXPECT_TRUE(installed(home.apps_dir(), "hello", "2.0"));
}

// A file the removal cannot take: immutable on Linux (which even root cannot remove), held
// open without delete sharing on Windows.
class Undeletable {
  public:
    // The constructor does not throw when the system refuses; ok() tells, and the test decides
    // whether to skip.
    explicit Undeletable(const fs::path& path) : path_(path) {
        if (zel_test::kOnWindows) {
            held_.open(path);
            ok_ = held_.is_open();
        } else {
            // Setting the attribute needs rights and a file system that knows it, so a status
            // other than 0 is an expected outcome.
            ok_ = zel_test::run_program({"/usr/bin/chattr", "+i", path.string()}).status == 0;
        }
    }
    // The attribute must be gone before the fixture deletes its temporary home. The object is
    // local to the test's body, so it ends before the fixture does, also after a failed ASSERT.
    ~Undeletable() { release(); }
    void release() {
        // Makes a second call harmless: the test releases by hand and the destructor calls this
        // again.
        if (!ok_) return;
        if (zel_test::kOnWindows)
            held_.close();
        else
            (void)zel_test::run_program({"/usr/bin/chattr", "-i", path_.string()});
        ok_ = false;
    }
    bool ok() const { return ok_; }

  private:
    fs::path path_;
    std::ifstream held_;
    bool ok_ = false;
};

// Deleting cannot be undone, so a removal that fails has to leave a state that reads as not
// installed and that a second removal can finish.
TEST_F(Store, ARemovalStoppedPartWayLeavesNothingInstalledSaysWhatAndGoesOnNextTime) {
    // Lies two folders deep in the second version, so there is something to delete both before and
    // around it.
    const fs::path stuck = version("2.0") / "saves" / "slot1.sav";
    Undeletable hold(stuck);
    if (!hold.ok()) GTEST_SKIP() << "no way to make a file undeletable here";
    auto removed = remove_product(home.apps_dir(), "hello");
    ASSERT_FALSE(removed);
    // Only the beginning and the end of the text are compared, because the reason between them
    // comes from the system and differs.
    EXPECT_TRUE(removed.error().text.starts_with(text::kFs)) << removed.error();
    // After the system's reason, whatever it is: what stayed.
    EXPECT_TRUE(
        removed.error().text.ends_with(text::fill(text::kNotRemoved, {"", zel_test::utf8(stuck)})))
        << removed.error();
    // Every marker went first: no version with files missing looks installed.
    EXPECT_FALSE(installed(home.apps_dir(), "hello", "1.0"));
    // 2.0 still has the undeletable file in it, but without its marker it no longer counts as
    // installed.
    EXPECT_FALSE(installed(home.apps_dir(), "hello", "2.0"));
    hold.release();
    // Runs on what the first attempt left, with no marker and part of the files, and has to take
    // the rest.
    auto again = remove_product(home.apps_dir(), "hello");
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace zel_launcher::net
