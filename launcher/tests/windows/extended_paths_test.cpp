// Everything the launcher writes below its per-user folders, in the extended-length form those
// folders take on Windows ("\\?\C:\..."), with the C runtime's stat behaving as msvcrt.dll's
// does on a real machine (see msvcrt_stat.cpp): installing a build with entries deeper than
// MAX_PATH, a download kept and continued, the session file, the staging folder, the free space.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "net/service/session_store.hpp"
#include "net/store/digest.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/download_file.hpp"
#include "net/store/install.hpp"
#include "net/store/product_store.hpp"
#include "net/store/removal.hpp"
#include "net/store/verify.hpp"
#include "net/zip/staging.hpp"
#include "platform/disk.hpp"
#include "platform/platform.hpp"
#include "platform/windows_detail.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using platform::file_status;
using platform::FileKind;

// Only puts the prefix before the absolute path, so the input must be a drive path that is not
// extended yet; a network share would need the UNC form from the table below.
fs::path extended(const fs::path& plain) {
    return fs::path(L"\\\\?\\" + fs::absolute(plain).native());
}

// A Cyrillic profile folder below the temporary folder, in the extended form.
class ExtendedHome {
  public:
    // Only names the profile folder. Nothing creates it here, so a test either calls
    // create_folders or leaves that to the code it runs.
    ExtendedHome() : root_(extended(dir_.path() / zel_test::path_of("Пользователь"))) {}
    const fs::path& root() const { return root_; }

  private:
    // Stays declared before root_, whose initializer reads its path; members are built in the
    // order of their declaration.
    zel_test::TempDir dir_;
    fs::path root_;
};

TEST(ExtendedPaths, TheRuntimesStatRefusesTheFormAsOnARealMachine) {
    // Without this the suite would pass with a program that asks std::filesystem.
    zel_test::TempDir dir;
    std::error_code ec;
    // The plain form is asked first: it proves the folder is there, so the false on the next line
    // comes from the form of the path alone.
    EXPECT_TRUE(fs::exists(dir.path(), ec));
    EXPECT_FALSE(fs::exists(extended(dir.path()), ec));
    // file_status must find the same folder, which it could not do through the wrapped stat.
    EXPECT_EQ(file_status(extended(dir.path())).kind, FileKind::folder);
}

TEST(ExtendedPaths, AKnownFolderIsMadeCompleteAndCleanFirst) {
    // The form takes a path literally: "/", "." and ".." would name other files in it.
    struct Row {
        std::wstring given;
        std::wstring expected;
    };
    const Row rows[] = {
        {L"C:/Users/Пользователь/AppData/Roaming",
         L"\\\\?\\C:\\Users\\Пользователь\\AppData\\Roaming"},
        {L"C:\\Users\\a\\.\\AppData\\Local\\..\\Roaming", L"\\\\?\\C:\\Users\\a\\AppData\\Roaming"},
        {L"//server/share/profile/../Roaming", L"\\\\?\\UNC\\server\\share\\Roaming"},
        {L"\\\\server\\share\\Roaming", L"\\\\?\\UNC\\server\\share\\Roaming"},
        {L"\\\\?\\C:\\as\\given", L"\\\\?\\C:\\as\\given"},
        // Longer than MAX_PATH.
        {L"C:/" + std::wstring(300, L'a') + L"/./b",
         L"\\\\?\\C:\\" + std::wstring(300, L'a') + L"\\b"},
    };
    // The native strings are compared, not the paths: path equality goes element by element, so a
    // "/" left in the result would pass for a "\".
    for (const Row& row : rows)
        EXPECT_EQ(zel_launcher::platform::detail::extended_full_path(row.given).native(),
                  row.expected)
            << zel_test::utf8(row.given);
}

TEST(ExtendedPaths, FileCallsTakeTheForm) {
    ExtendedHome home;
    // Two levels below a profile folder that does not exist yet, so create_folders has three to
    // make.
    const fs::path folder = home.root() / "a" / "b";
    ASSERT_TRUE(platform::create_folders(folder));
    EXPECT_EQ(file_status(folder).kind, FileKind::folder);
    // Ten Cyrillic letters, 20 bytes in UTF-8: the sizes and limits below count bytes, not
    // letters.
    const std::string text = "содержимое";
    ASSERT_TRUE(platform::write_file(
        folder / "f.txt", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 1024,
        {}));
    const platform::FileStatus status = file_status(folder / "f.txt");
    EXPECT_EQ(status.kind, FileKind::file);
    EXPECT_EQ(status.size, text.size());
    EXPECT_EQ(platform::read_small_file(folder / "f.txt", 1024), text);
    // With a limit of 19 for 20 bytes the result is nullopt, not the first 19 bytes.
    EXPECT_EQ(platform::read_small_file(folder / "f.txt", text.size() - 1), std::nullopt);
    // A folder gives nullopt too, so a caller cannot take it for an empty file.
    EXPECT_EQ(platform::read_small_file(folder, 1024), std::nullopt);
    EXPECT_EQ(platform::folder_names(folder), std::vector<fs::path>{"f.txt"});
    // Neither folder exists, yet the question must get an answer: space can be asked for before
    // anything is installed.
    EXPECT_TRUE(platform::free_space(home.root() / "not" / "yet"));
    platform::remove_tree(home.root() / "a");
    EXPECT_EQ(file_status(home.root() / "a").kind, FileKind::none);
    // The removal stops at the folder it was given; the parent stays.
    EXPECT_EQ(file_status(home.root()).kind, FileKind::folder);
}

TEST(ExtendedPaths, ABuildWithEntriesDeeperThanMaxPathInstalls) {
    // Four names of 70 characters with their separators make 4 * 71 = 284, past MAX_PATH (260)
    // before any root is added, while each single name stays below the 255 a file system allows.
    const std::string deep = std::string(70, 'a') + "/" + std::string(70, 'b') + "/" +
                             std::string(70, 'c') + "/" + std::string(70, 'd') + "/";
    // The entry whose name ends in "/" is a folder. Flag 0x800 marks a name as UTF-8, which the
    // Cyrillic names need to be read correctly.
    const std::string archive =
        zel_test::zip_of({{.name = deep, .content = ""},
                          {.name = deep + "данные.txt", .content = "deep", .flags = 0x800},
                          {.name = "программа/запуск.exe", .content = "exe", .flags = 0x800}});
    // The handler holds the archive by reference, so the archive is declared first and outlives
    // the server.
    zel_test::LoopbackServer server([&](httplib::Server& s) {
        s.Get(R"(/api/v1/products/([^/]+)/download)",
              [&](const httplib::Request&, httplib::Response& res) {
                  res.set_content(archive, "application/octet-stream");
              });
    });
    // Set before client() is called below, so that the request goes to the loopback server.
    zel_test::ScopedEnv base("ZEL_BASE", server.base());
    ExtendedHome home;
    const fs::path apps = home.root() / "zel" / "zel" / "data" / "apps";
    // Size and digest are computed from the served archive itself, so the download matches what
    // the product announces.
    const Entitlement product{
        .slug = "привет",
        .name = "Привет",
        .version = "2.1",
        .entrypoint = "программа/запуск.exe",
        .latest =
            Latest{"build.zip", static_cast<std::int64_t>(archive.size()), sha256_hex(archive)}};
    auto installed_at = ensure_binary(client(), apps, "tok", product, {});
    ASSERT_TRUE(installed_at) << installed_at.error();
    const fs::path dir = apps / zel_test::path_of("привет") / "2.1";
    EXPECT_EQ(*installed_at, dir / zel_test::path_of("программа/запуск.exe"));
    // Separators as the system writes them: the extended form takes no '/'.
    const fs::path long_file = dir / zel_test::path_of(deep + "данные.txt").make_preferred();
    // 284 for the folders, 10 for the file name and 4 for the prefix give 298 already; the
    // temporary, profile and apps folders take it past 300.
    EXPECT_GT(long_file.native().size(), 300u);
    EXPECT_EQ(platform::read_small_file(long_file, 1024), "deep");
    EXPECT_TRUE(installed(apps, "привет", "2.1"));
    // The download and its record are gone; the lock, the version folder, the list of its files
    // and the product's record stay.
    std::vector<fs::path> left = platform::folder_names(apps / zel_test::path_of("привет"));
    // Sorted so that the test does not depend on the order of the listing; "." comes before "2",
    // which puts the version folder last.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{".zel-files-2.1.json", ".zel-lock", ".zel-product.json",
                                           "2.1"}));
    // The deep files are checked, counted and removed through the same long paths.
    auto check = check_files(apps, "привет", "2.1");
    ASSERT_TRUE(check) << check.error();
    EXPECT_EQ(check->verdict, FileCheck::Verdict::fine);
    EXPECT_GT(disk_use(apps, "привет").total(), 0u);
    auto removed = remove_product(apps, "привет");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(platform::link_status(apps / zel_test::path_of("привет")).kind,
              platform::FileKind::none);
}

TEST(ExtendedPaths, ADownloadIsKeptAndContinued) {
    ExtendedHome home;
    const fs::path folder = home.root() / "hello";
    ASSERT_TRUE(platform::create_folders(folder));
    // Ten bytes are announced and only six get written, so the download stays unfinished and the
    // digest is never met by any content.
    const AnnouncedBuild build{"2.1", 10, std::string(64, 'a')};
    {
        // The block ends this object before the folder is opened again, as if the launcher had
        // been closed in between.
        auto download = DownloadFile::open(folder, build);
        ASSERT_TRUE(download) << download.error();
        ASSERT_TRUE(download->start_over(Validator{"\"b1\"", true}, 10));
        const std::uint8_t part[6] = {1, 2, 3, 4, 5, 6};
        ASSERT_TRUE(download->append(part));
        ASSERT_TRUE(download->close());
    }
    // The same build is passed again, and what was kept has to come back from the disk alone.
    auto again = DownloadFile::open(folder, build);
    ASSERT_TRUE(again) << again.error();
    // An ASSERT, because the next lines dereference the result.
    ASSERT_TRUE(again->partial());
    EXPECT_EQ(again->partial()->have, 6u);
    // The validator keeps its quotation marks, which are part of an ETag's value.
    EXPECT_EQ(again->partial()->validator.value, "\"b1\"");
    again->remove();
    EXPECT_EQ(file_status(DownloadFile::file_in(folder)).kind, FileKind::none);
    EXPECT_EQ(file_status(DownloadFile::record_in(folder)).kind, FileKind::none);
}

TEST(ExtendedPaths, TheSessionIsSavedReadAndCleared) {
    ExtendedHome home;
    const fs::path config = home.root() / "zel" / "zel" / "config";
    // Nobody has made the config folder, so save_token has to create it with its parents.
    save_token(config, Saved{"tok-1", "user@example.com"});
    EXPECT_EQ(load_token(config), (Saved{"tok-1", "user@example.com"}));
    clear_token(config);
    EXPECT_EQ(file_status(token_path(config)).kind, FileKind::none);
    // No session is an ordinary answer, nullopt, even though the config folder was used before.
    EXPECT_EQ(load_token(config), std::nullopt);
}

TEST(ExtendedPaths, StagingFoldersGoWithTheirContent) {
    ExtendedHome home;
    const fs::path dest = home.root() / "dest";
    ASSERT_TRUE(platform::create_folders(dest));
    // Declared outside the block, so the path can still be checked once the staging object is
    // gone.
    fs::path made;
    {
        zip::StagingFolder staging(dest);
        auto folder = staging.get();
        ASSERT_TRUE(folder) << folder.error();
        made = *folder;
        // A nested folder with a file in it: the destructor has to remove a whole tree, not just
        // an empty folder.
        ASSERT_TRUE(platform::create_folders(made / "inner"));
        ASSERT_TRUE(platform::write_file(made / "inner" / "x", {}, 1024, {}));
    }
    EXPECT_EQ(file_status(made).kind, FileKind::none);
    // One left behind by a run that was killed goes when the next run clears the destination.
    ASSERT_TRUE(platform::create_folders(dest / ".zel-unpack-0123" / "inner"));
    // An ordinary neighbour, which shows that clear_stale takes only the leftovers and not
    // everything in the destination.
    ASSERT_TRUE(platform::create_folders(dest / "kept"));
    zip::StagingFolder::clear_stale(dest);
    EXPECT_EQ(platform::folder_names(dest), std::vector<fs::path>{"kept"});
}

}  // namespace
}  // namespace zel_launcher::net
