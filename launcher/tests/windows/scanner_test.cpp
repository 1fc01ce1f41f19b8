// A virus scanner that holds a file for a moment, as it does with every new file it looks
// into: the launcher's renames, removals and starts wait a bounded while for it, and the
// scanner's own refusals read as what they are.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "platform/texts.hpp"
#include "platform/windows_detail.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = zel_launcher::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds a file open on a thread of its own, with the given sharing, for `hold` or until the
// object ends, whichever comes first.
class HeldFile {
  public:
    HeldFile(const fs::path& path, DWORD share, std::chrono::milliseconds hold) {
        std::promise<bool> opened;
        auto is_open = opened.get_future();
        thread_ = std::jthread(
            [path, share, hold, opened = std::move(opened)](std::stop_token stop) mutable {
                const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                opened.set_value(file != INVALID_HANDLE_VALUE);
                if (file == INVALID_HANDLE_VALUE) return;
                // Polled rather than woken: no stop callback on this tool chain's threads.
                const auto until = Clock::now() + hold;
                while (Clock::now() < until && !stop.stop_requested()) Sleep(5);
                CloseHandle(file);
            });
        open_ = is_open.get();
    }
    bool open() const { return open_; }

  private:
    bool open_ = false;
    std::jthread thread_;
};

void write(const fs::path& path, const std::string& text) {
    zel_test::write_file(path, text);
}

// How long f takes.
std::chrono::milliseconds timed(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

constexpr DWORD kNoSharing = 0;
// How a scanner that lets others delete opens a file: the name stays until it closes it.
constexpr DWORD kDeleteSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr auto kMoment = 300ms;

TEST(Scanner, OperationsWaitForAFileHeldForAMoment) {
    struct Case {
        const char* what;
        DWORD share;
        // Makes what the operation needs below dir; gives the file to hold.
        std::function<fs::path(const fs::path& dir)> prepare;
        // Runs the operation; "" when it did what it should.
        std::function<std::string(const fs::path& dir)> run;
    };
    const Case cases[] = {
        {"replace: the new file is held", kNoSharing,
         [](const fs::path& dir) {
             write(dir / "new", "new");
             write(dir / "old", "old");
             return dir / "new";
         },
         [](const fs::path& dir) -> std::string {
             if (auto moved = platform::replace_file(dir / "new", dir / "old"); !moved)
                 return moved.error();
             return zel_test::read_file(dir / "old") == "new" ? "" : "the old content stayed";
         }},
        {"replace: the file replaced is held", kNoSharing,
         [](const fs::path& dir) {
             write(dir / "new", "new");
             write(dir / "old", "old");
             return dir / "old";
         },
         [](const fs::path& dir) -> std::string {
             if (auto moved = platform::replace_file(dir / "new", dir / "old"); !moved)
                 return moved.error();
             return zel_test::read_file(dir / "old") == "new" ? "" : "the old content stayed";
         }},
        {"remove a file", kNoSharing,
         [](const fs::path& dir) {
             write(dir / "f", "x");
             return dir / "f";
         },
         [](const fs::path& dir) -> std::string {
             return platform::remove_file(dir / "f") ? "" : "remove_file failed";
         }},
        {"remove a tree", kNoSharing,
         [](const fs::path& dir) {
             fs::create_directories(dir / "t" / "sub");
             write(dir / "t" / "sub" / "f", "x");
             return dir / "t" / "sub" / "f";
         },
         [](const fs::path& dir) -> std::string {
             platform::remove_tree(dir / "t");
             return platform::file_status(dir / "t").kind == platform::FileKind::none
                        ? ""
                        : "the tree stayed";
         }},
        {"remove a tree whose file is held with delete sharing", kDeleteSharing,
         [](const fs::path& dir) {
             fs::create_directories(dir / "t");
             write(dir / "t" / "f", "x");
             return dir / "t" / "f";
         },
         [](const fs::path& dir) -> std::string {
             platform::remove_tree(dir / "t");
             return platform::file_status(dir / "t").kind == platform::FileKind::none
                        ? ""
                        : "the tree stayed";
         }},
        {"start a program", kNoSharing,
         [](const fs::path& dir) {
             const fs::path exe = dir / zel_test::executable_name("product");
             write(exe, zel_test::test_product());
             return exe;
         },
         [](const fs::path& dir) -> std::string {
             auto process =
                 platform::start_process(dir / zel_test::executable_name("product"), dir);
             if (!process) return process.error();
             process->wait();
             return "";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zel_test::TempDir dir;
        const fs::path held = c.prepare(dir.path());
        HeldFile scanner(held, c.share, kMoment);
        ASSERT_TRUE(scanner.open());
        EXPECT_EQ(c.run(dir.path()), "");
    }
}

TEST(Scanner, AFileHeldLongerFailsWithTheSystemsTextInBoundedTime) {
    zel_test::TempDir dir;
    write(dir.path() / "new", "new");
    write(dir.path() / "old", "old");
    fs::create_directories(dir.path() / "tree");
    for (const char* name : {"a", "b", "c"}) write(dir.path() / "tree" / name, name);
    // Held well past the bound; let go when the objects end.
    HeldFile scanner(dir.path() / "new", kNoSharing, 60s);
    HeldFile a(dir.path() / "tree" / "a", kNoSharing, 60s);
    HeldFile b(dir.path() / "tree" / "b", kNoSharing, 60s);
    HeldFile c(dir.path() / "tree" / "c", kNoSharing, 60s);
    ASSERT_TRUE(scanner.open() && a.open() && b.open() && c.open());
    const auto bound = std::chrono::milliseconds(platform::detail::kHeldTotalMs);

    std::expected<void, std::string> moved;
    const auto replace_took =
        timed([&] { moved = platform::replace_file(dir.path() / "new", dir.path() / "old"); });
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), zel_test::os_text(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(zel_test::read_file(dir.path() / "old"), "old");
    bool removed = true;
    const auto remove_took = timed([&] { removed = platform::remove_file(dir.path() / "new"); });
    EXPECT_FALSE(removed);
    // A tree's removal waits once for all its held files, not once for each.
    const auto tree_took = timed([&] { platform::remove_tree(dir.path() / "tree"); });
    EXPECT_EQ(platform::folder_names(dir.path() / "tree").size(), 3u);
    for (const auto took : {replace_took, remove_took, tree_took}) {
        // Tried again for most of the bound, and given up soon after it.
        EXPECT_GE(took, bound / 2);
        EXPECT_LT(took, bound + 2s);
    }
}

TEST(Scanner, OnlyAHeldFileIsTriedAgain) {
    // A file that is not there, a folder where a file goes or a folder that is not empty fails
    // at once.
    zel_test::TempDir dir;
    write(dir.path() / "file", "x");
    fs::create_directories(dir.path() / "full");
    write(dir.path() / "full" / "f", "x");
    const auto bound = std::chrono::milliseconds(platform::detail::kHeldTotalMs);
    struct Row {
        fs::path from;
        fs::path to;
        int error;
    };
    const Row rows[] = {
        {dir.path() / "missing", dir.path() / "to", ERROR_FILE_NOT_FOUND},
        {dir.path() / "file", dir.path() / "full", ERROR_ACCESS_DENIED},
    };
    for (const Row& row : rows) {
        std::expected<void, std::string> moved;
        const auto took = timed([&] { moved = platform::replace_file(row.from, row.to); });
        ASSERT_FALSE(moved.has_value());
        EXPECT_EQ(moved.error(), zel_test::os_text(row.error));
        EXPECT_LT(took, bound / 2) << zel_test::utf8(row.to);
    }
    bool removed = true;
    const auto full_took = timed([&] { removed = platform::remove_file(dir.path() / "full"); });
    EXPECT_FALSE(removed);
    EXPECT_LT(full_took, bound / 2);
}

TEST(Scanner, ItsRefusalsHaveTextsOfTheirOwn) {
    struct Row {
        int code;
        std::string text;
    };
    const Row rows[] = {
        {225, std::string(platform::text::kVirusBlocked) + " (os error 225)"},
        {226, std::string(platform::text::kVirusRemoved) + " (os error 226)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(platform::os_error_text(row.code), row.text);
        // A subject changes nothing: the texts name no file.
        EXPECT_EQ(platform::os_error_text(row.code, "C:\\a.exe"), row.text);
    }
    // The system's other messages stay its own.
    EXPECT_EQ(platform::os_error_text(ERROR_ACCESS_DENIED).find("Антивирус"), std::string::npos);
    EXPECT_NE(platform::os_error_text(ERROR_ACCESS_DENIED), platform::os_error_text(225));
}

}  // namespace
