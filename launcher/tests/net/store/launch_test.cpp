#include "net/store/launch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "net/texts.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using zel_test::read_file;
using zel_test::write_file;

TEST(StartProduct, RunsInItsOwnFolderWithTheExecuteBitSet) {
    zel_test::TempDir dir;
    fs::create_directories(dir.path() / "bin");
    fs::path exe = dir.path() / "bin" / "app";
    // Archives carry no modes: the file arrives without any execute bit.
    write_file(exe, "#!/bin/sh\npwd > where.txt\necho \"$#\" > argc.txt\n");
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);

    auto process = start_product(exe);
    ASSERT_TRUE(process) << process.error();
    process->wait();
    EXPECT_EQ(read_file(dir.path() / "bin" / "where.txt"), (dir.path() / "bin").string() + "\n");
    EXPECT_EQ(read_file(dir.path() / "bin" / "argc.txt"), "0\n") << "started without arguments";
    EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(StartProduct, PathWithoutFolderRunsInTheCurrentFolder) {
    zel_test::TempDir dir;
    write_file(dir.path() / "app", "#!/bin/sh\ntouch ran-here\n");
    fs::path old = fs::current_path();
    fs::current_path(dir.path());
    auto process = start_product("app");
    fs::current_path(old);
    ASSERT_TRUE(process) << process.error();
    process->wait();
    EXPECT_TRUE(fs::exists(dir.path() / "ran-here"));
}

TEST(StartProduct, FailuresGiveTheSystemText) {
    zel_test::TempDir dir;
    write_file(dir.path() / "damaged", std::string("\x7f" "ELF\x01garbage", 11));
    auto damaged = start_product(dir.path() / "damaged");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), "Exec format error (os error 8)");

    auto missing = start_product(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(StartProduct, AStoppedWaitLeavesTheProductRunning) {
    zel_test::TempDir dir;
    write_file(dir.path() / "app",
               "#!/bin/sh\ni=0\nwhile [ ! -e release ] && [ $i -lt 400 ]; do sleep 0.05; "
               "i=$((i+1)); done\ntouch finished\n");
    auto process = start_product(dir.path() / "app");
    ASSERT_TRUE(process) << process.error();

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    EXPECT_FALSE(process->wait(stop.get_token())) << "the wait ends with the stop";
    EXPECT_FALSE(fs::exists(dir.path() / "finished")) << "and the product runs on";

    // An ordinary wait afterwards sees it end.
    write_file(dir.path() / "release", "");
    EXPECT_TRUE(process->wait(std::stop_token{}));
    EXPECT_TRUE(fs::exists(dir.path() / "finished"));
}

TEST(EnsureAndRun, StartsWithoutWaitingAndReportsTheStart) {
    zel_test::IsolatedHome home;
    fs::path dir = home.apps_dir() / "hello" / "1.0.0";
    fs::create_directories(dir);
    write_file(dir / ".ok", "");
    // Blocks until the test lets it go: ensure_and_run must return while it still runs.
    // (bounded, so a failed test leaves no process behind).
    write_file(dir / "app",
               "#!/bin/sh\ntouch started\ni=0\nwhile [ ! -e release ] && [ $i -lt 200 ]; do "
               "sleep 0.05; i=$((i+1)); done\ntouch finished\n");
    Entitlement product{.slug = "hello", .name = "Hello", .version = std::nullopt, .entrypoint = "app",
                        .latest = Latest{"app", 1, "unused"}};
    std::vector<std::string> texts;
    auto result = ensure_and_run(client(), zel_test::apps(), "tok", product,
                                 [&](const std::string& t) { texts.push_back(t); });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, dir / "app");
    EXPECT_EQ(texts, std::vector<std::string>{text::kStartingProcess});
    EXPECT_TRUE(zel_test::wait_until([&] { return fs::exists(dir / "started"); }));
    EXPECT_FALSE(fs::exists(dir / "finished")) << "still running after ensure_and_run returned";
    write_file(dir / "release", "");
    EXPECT_TRUE(zel_test::wait_until([&] { return fs::exists(dir / "finished"); }));

    write_file(dir / "app", "not a program");
    texts.clear();
    auto failed = ensure_and_run(client(), zel_test::apps(), "tok", product,
                                 [&](const std::string& t) { texts.push_back(t); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::string(text::kStartFailed) + "Exec format error (os error 8)");
}

}  // namespace
}  // namespace zel_launcher::net
