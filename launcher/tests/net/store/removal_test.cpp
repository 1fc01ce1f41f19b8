#include "net/store/removal.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "net/core/texts.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/download_file.hpp"
#include "net/store/early_unpack.hpp"
#include "net/store/file_list.hpp"
#include "net/store/product_store.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using zel_test::read_file;

void write_file(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    zel_test::write_file(path, data);
}

// A product folder as installs leave it: versions with their markers, files and lists, the
// kept download and its record, a staging folder, the lock.
class Store : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"1.0", "2.0"}) {
            write_file(version(v) / "bin" / "app", std::string(10000, 'a'));
            write_file(version(v) / ".ok", "");
            write_file(file_list_in(folder(), v), R"({"format":1,"files":[]})");
        }
        write_file(version("1.0") / "saves" / "slot1.sav", "the user's, in the old version");
        write_file(version("2.0") / "saves" / "slot1.sav", "the user's, in the kept version");
        write_file(DownloadFile::file_in(folder()), "part");
        write_file(DownloadFile::record_in(folder()), "{}");
        // What an install ended while it staged entries leaves: no version of the product.
        write_file(EarlyUnpack::folder_in(folder()) / "0", "staged");
        write_file(lock_in(folder()), "");
        // The marker's time tells which version was installed last.
        fs::last_write_time(version("1.0") / ".ok",
                            fs::file_time_type::clock::now() - std::chrono::hours(24));
    }
    fs::path folder() const { return home.apps_dir() / "hello"; }
    fs::path version(const char* v) const { return folder() / v; }

    zel_test::IsolatedHome home;
    zel_test::TempDir outside;
};

TEST_F(Store, SizesAreCountedPerVersionAndTheLastInstalledIsKnown) {
    const ProductOnDisk use = disk_use(home.apps_dir(), "hello");
    ASSERT_EQ(use.versions.size(), 2u);
    EXPECT_EQ(use.versions[0].version, "1.0");
    for (const VersionOnDisk& v : use.versions) {
        EXPECT_TRUE(v.installed);
        EXPECT_GE(v.bytes, 10000u);
    }
    EXPECT_EQ(last_installed(use), "2.0");
    EXPECT_GT(use.other_bytes, 0u);
    EXPECT_EQ(use.total(), use.versions[0].bytes + use.versions[1].bytes + use.other_bytes);
    EXPECT_EQ(disk_use(home.apps_dir(), "nothing-here").total(), 0u);
}

TEST_F(Store, RemovingTheProductTakesEverythingAndFollowsNoLink) {
    write_file(outside.path() / "keep.txt", "not the launcher's");
    write_file(outside.path() / "dir" / "inner.txt", "not the launcher's either");
    const bool links = zel_test::make_symlink(outside.path() / "keep.txt", version("2.0") / "l") &&
                       zel_test::make_symlink(outside.path() / "dir", version("2.0") / "d");
    const std::uint64_t total = disk_use(home.apps_dir(), "hello").total();

    auto removed = remove_product(home.apps_dir(), "hello");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->versions, 2u);
    EXPECT_EQ(removed->freed, total);
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(fs::exists(home.apps_dir()));
    if (links) {
        EXPECT_EQ(read_file(outside.path() / "keep.txt"), "not the launcher's");
        EXPECT_EQ(read_file(outside.path() / "dir" / "inner.txt"), "not the launcher's either");
    }
    // Nothing left: nothing to do, and no failure.
    auto again = remove_product(home.apps_dir(), "hello");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->versions, 0u);
    EXPECT_FALSE(remove_product(home.apps_dir(), ".."));
}

TEST_F(Store, RemovingOldVersionsKeepsOneWithTheUsersFilesAndTheDownload) {
    auto removed = remove_versions_except(home.apps_dir(), "hello", "2.0");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->versions, 1u);
    EXPECT_FALSE(fs::exists(version("1.0")));
    EXPECT_FALSE(fs::exists(file_list_in(folder(), "1.0")));
    EXPECT_EQ(read_file(version("2.0") / "saves" / "slot1.sav"), "the user's, in the kept version");
    EXPECT_TRUE(installed(home.apps_dir(), "hello", "2.0"));
    EXPECT_TRUE(fs::exists(file_list_in(folder(), "2.0")));
    EXPECT_TRUE(fs::exists(DownloadFile::file_in(folder())));
}

TEST_F(Store, NothingIsRemovedWhileAnInstallHoldsTheLock) {
    auto lock = platform::FileLock::try_lock(lock_in(folder()));
    ASSERT_TRUE(lock && *lock);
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
    explicit Undeletable(const fs::path& path) : path_(path) {
        if (zel_test::kOnWindows) {
            held_.open(path);
            ok_ = held_.is_open();
        } else {
            ok_ = zel_test::run_program({"/usr/bin/chattr", "+i", path.string()}).status == 0;
        }
    }
    ~Undeletable() { release(); }
    void release() {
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

TEST_F(Store, ARemovalStoppedPartWayLeavesNothingInstalledSaysWhatAndGoesOnNextTime) {
    const fs::path stuck = version("2.0") / "saves" / "slot1.sav";
    Undeletable hold(stuck);
    if (!hold.ok()) GTEST_SKIP() << "no way to make a file undeletable here";
    auto removed = remove_product(home.apps_dir(), "hello");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().text.starts_with(text::kFs)) << removed.error();
    EXPECT_TRUE(removed.error().text.ends_with(text::kNotRemoved + zel_test::utf8(stuck)))
        << removed.error();
    // Every marker went first: no version with files missing looks installed.
    EXPECT_FALSE(installed(home.apps_dir(), "hello", "1.0"));
    EXPECT_FALSE(installed(home.apps_dir(), "hello", "2.0"));
    hold.release();
    auto again = remove_product(home.apps_dir(), "hello");
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace zel_launcher::net
