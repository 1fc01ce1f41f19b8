/*
 * Checks how a product is started and waited for, by running a small test program whose steps are
 * read from a text file beside it. The test and the program talk through files in a temporary
 * folder: the program leaves a file to show how far it got, and the test writes "release" to let
 * it go on. Where the two ways of waiting must agree, a test runs once for each; the rest pin down
 * what waiting for the whole tree adds. The last test goes through ensure_and_run, which starts an
 * installed product and returns without waiting for it.
 */
#include "net/store/launch.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "net/core/texts.hpp"
#include "support/test_support.hpp"

namespace zel_launcher::net {
namespace {

namespace fs = std::filesystem;
using zel_test::read_file;
using zel_test::write_file;

// The test product, told what to do by the steps it finds in its working folder.
fs::path product_in(const fs::path& dir, const std::string& steps,
                    const std::string& stem = "app") {
    // The steps file has the same name whatever the stem, so one folder holds the steps of one
    // product only. Both files must be in place before the start, since the product looks for its
    // steps as soon as it runs.
    const fs::path exe = dir / zel_test::executable_name(stem);
    write_file(exe, zel_test::test_product());
    write_file(dir / "steps.txt", steps);
    return exe;
}

using platform::Waited;
// For the tests whose outcome must not depend on the kind of wait.
constexpr Waited kBothWaits[] = {Waited::process, Waited::tree};
std::string describe(Waited waited) {
    return waited == Waited::tree ? "waited with its tree" : "waited alone";
}

TEST(StartProduct, RunsInItsOwnFolderWithTheExecuteBitSet) {
    for (const Waited waited : kBothWaits) {
        SCOPED_TRACE(describe(waited));
        // A new folder for each kind of wait: files left by the first round would otherwise
        // satisfy the checks of the second.
        zel_test::TempDir dir;
        // A Cyrillic folder name must reach the product intact as its working folder.
        const fs::path bin = dir.path() / zel_test::path_of("программа") / "bin";
        fs::create_directories(bin);
        // Archives carry no modes: the file arrives without any execute bit.
        const fs::path exe = product_in(bin, "where where.txt\nargs argc.txt\n");
        fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);

        auto process = start_product(exe, waited);
        ASSERT_TRUE(process) << process.error();
        // The product has to end before its files are read, or they could be missing or half
        // written.
        process->wait();
        EXPECT_EQ(read_file(bin / "where.txt"), zel_test::utf8(bin) + "\n");
        EXPECT_EQ(read_file(bin / "argc.txt"), "0\n") << "started without arguments";
        EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
}

TEST(StartProduct, PathWithoutFolderRunsInTheCurrentFolder) {
    for (const Waited waited : kBothWaits) {
        SCOPED_TRACE(describe(waited));
        zel_test::TempDir dir;
        product_in(dir.path(), "touch ran-here\n");
        // The current folder belongs to the whole test process. It is put back right after the
        // start and before the first assertion, because a failed ASSERT leaves the test at once
        // and would leave later tests in a folder that has been deleted.
        fs::path old = fs::current_path();
        fs::current_path(dir.path());
        auto process = start_product(zel_test::executable_name("app"), waited);
        fs::current_path(old);
        ASSERT_TRUE(process) << process.error();
        process->wait();
        EXPECT_TRUE(fs::exists(dir.path() / "ran-here"));
    }
}

// The failure must come from start_product itself, with the same text for both kinds of wait: a
// tree wait may not report a good start and fail only later.
TEST(StartProduct, FailuresGiveTheSystemText) {
    for (const Waited waited : kBothWaits) {
        SCOPED_TRACE(describe(waited));
        zel_test::TempDir dir;
        const fs::path damaged_exe = dir.path() / zel_test::executable_name("damaged");
        // Begins like a Linux program but is far too short to be one. The literal is in two pieces
        // because E is a hexadecimal digit and would otherwise be read as part of the \x7f escape.
        write_file(damaged_exe, std::string("\x7f"
                                            "ELF\x01garbage",
                                            11));
        auto damaged = start_product(damaged_exe, waited);
        ASSERT_FALSE(damaged);
        EXPECT_EQ(damaged.error(),
                  zel_test::os_text(zel_test::os_code::bad_executable, damaged_exe));

        const fs::path missing_exe = dir.path() / zel_test::executable_name("missing");
        auto missing = start_product(missing_exe, waited);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), zel_test::os_text(zel_test::os_code::not_found, missing_exe));
    }
}

// A link may lead to any program of the user's: it is not started, and what it points to is
// not made executable.
TEST(StartProduct, ALinkIsNeitherStartedNorMadeExecutable) {
    for (const Waited waited : kBothWaits) {
        SCOPED_TRACE(describe(waited));
        zel_test::TempDir dir;
        const fs::path real = product_in(dir.path(), "touch ran\n");
        const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
        fs::permissions(real, mode);
        const fs::path link = dir.path() / zel_test::executable_name("link");
        if (!zel_test::make_symlink(real, link))
            GTEST_SKIP() << "this system does not let the test make symbolic links";
        EXPECT_FALSE(start_product(link, waited));
        EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, mode);
        // There is no process to wait for here, so a product started by mistake gets a moment to
        // leave its file before the check that there is none.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(fs::exists(dir.path() / "ran"));
    }
}

TEST(StartProduct, AStoppedWaitLeavesTheProductRunning) {
    for (const Waited waited : kBothWaits) {
        SCOPED_TRACE(describe(waited));
        zel_test::TempDir dir;
        const fs::path exe = product_in(dir.path(), "wait release 20000\ntouch finished\n");
        auto process = start_product(exe, waited);
        ASSERT_TRUE(process) << process.error();

        std::stop_source stop;
        // Declared after the stop source and the folder, so it is joined before they go away; the
        // thread uses the stop source by reference.
        std::jthread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop.request_stop();
        });
        // wait gives false when the stop ended it and true when the process ended.
        EXPECT_FALSE(process->wait(stop.get_token())) << "the wait ends with the stop";
        EXPECT_FALSE(fs::exists(dir.path() / "finished")) << "and the product runs on";

        // An ordinary wait afterwards sees it end.
        write_file(dir.path() / "release", "");
        // A default token can never be stopped, so only the end of the product can end this wait.
        EXPECT_TRUE(process->wait(std::stop_token{}));
        EXPECT_TRUE(fs::exists(dir.path() / "finished"));
    }
}

// A starter: starts the real program, which runs until the test lets it go, and ends at once.
// (Bounded, so that a failed test leaves no process behind.)
const char* const kStarter =
    "start touch program-started; wait release 20000; touch program-finished\n";

TEST(StartProduct, TheTreesWaitLastsUntilTheProgramAStarterStartedHasEnded) {
    zel_test::TempDir dir;
    const fs::path exe = product_in(dir.path(), kStarter);
    auto process = start_product(exe, Waited::tree);
    ASSERT_TRUE(process) << process.error();
    std::stop_source stop;
    // If an assertion below fails, the future's destructor still blocks until the wait returns,
    // and the bound in the steps is what ends it then. The future is destroyed before the process
    // and the stop source it refers to.
    auto waited = std::async(std::launch::async, [&] { return process->wait(stop.get_token()); });

    ASSERT_TRUE(zel_test::wait_until([&] { return fs::exists(dir.path() / "program-started"); }));
    // The starter has ended by now or soon; the program it started has not.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A zero timeout only asks whether the wait has returned yet.
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the wait ended while the program still ran";

    write_file(dir.path() / "release", "");
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(fs::exists(dir.path() / "program-finished")) << "the wait ended before it";
}

TEST(StartProduct, AStoppedTreeWaitLeavesTheProgramRunning) {
    zel_test::TempDir dir;
    const fs::path exe = product_in(dir.path(), kStarter);
    auto process = start_product(exe, Waited::tree);
    ASSERT_TRUE(process) << process.error();
    // Unlike in the test above, the wait begins only once the program is running, when the starter
    // may already be gone. The tree must be followed from the start, not from the call to wait.
    ASSERT_TRUE(zel_test::wait_until([&] { return fs::exists(dir.path() / "program-started"); }));

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    EXPECT_FALSE(process->wait(stop.get_token())) << "the wait ends with the stop";
    EXPECT_FALSE(fs::exists(dir.path() / "program-finished")) << "and the program runs on";

    write_file(dir.path() / "release", "");
    EXPECT_TRUE(process->wait(std::stop_token{}));
    EXPECT_TRUE(fs::exists(dir.path() / "program-finished"));
}

TEST(StartProduct, OnlyTheTreesWaitWaitsForWhatTheProductStarted) {
    // Waited alone, the starter's end ends the wait; a program that leaves the tree on purpose
    // is not waited for either.
    const struct {
        const char* steps;
        Waited waited;
    } cases[] = {
        {kStarter, Waited::process},
        {"start-apart touch program-started; wait release 20000; touch program-finished\n",
         Waited::tree},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        zel_test::TempDir dir;
        const fs::path exe = product_in(dir.path(), c.steps);
        auto process = start_product(exe, c.waited);
        ASSERT_TRUE(process) << process.error();
        std::stop_source stop;
        auto waited =
            std::async(std::launch::async, [&] { return process->wait(stop.get_token()); });
        ASSERT_TRUE(
            zel_test::wait_until([&] { return fs::exists(dir.path() / "program-started"); }));
        // Noted before the stop is requested, since the stop would end the wait too and hide one
        // that was still going on.
        const bool ended = waited.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        stop.request_stop();
        EXPECT_TRUE(ended) << "the wait went on while the program ran";
        // Shows that the program was still running when the wait ended, so its end cannot be what
        // ended it.
        EXPECT_FALSE(fs::exists(dir.path() / "program-finished"));
        write_file(dir.path() / "release", "");
        // Nothing waits for this program any more, so its last file is the only sign that it has
        // ended.
        EXPECT_TRUE(
            zel_test::wait_until([&] { return fs::exists(dir.path() / "program-finished"); }));
        waited.wait();
    }
}

#ifndef _WIN32
// The launcher's own descriptors (its connection to the display among them) are not kept open by
// whatever waits for a tree: closing the launcher must close them while the product runs on.
TEST(StartProduct, TheTreesWaitKeepsNoneOfTheLaunchersDescriptors) {
    zel_test::TempDir dir;
    // The product runs until released, so a writing end found closed below cannot be explained by
    // the tree having ended.
    const fs::path exe = product_in(dir.path(), "wait release 20000\n");
    int ends[2];
    // Close-on-exec takes the pipe away from a program that is executed, but a process that is
    // only forked keeps its copy. Such a copy is what this test would notice. The pipe has to
    // exist before the start, or there would be nothing to inherit.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    auto process = start_product(exe, Waited::tree);
    ::close(ends[1]);
    ASSERT_TRUE(process) << process.error();
    // A hang-up is reported by poll even though only POLLIN is asked for. It comes when the last
    // copy of the writing end is closed; with one still open, poll gives 0 after ten seconds.
    pollfd end{ends[0], POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 10000), 1) << "the pipe's writing end is still open";
    char byte = 0;
    // Zero bytes means end of file, so poll was woken by the closing and not by data.
    EXPECT_EQ(::read(ends[0], &byte, 1), 0);
    ::close(ends[0]);
    write_file(dir.path() / "release", "");
    process->wait();
}
#endif

// A product that ends its parent (on Linux the process that waits for its tree) is waited for
// all the same, until it ends itself.
TEST(StartProduct, TheTreesWaitOutlastsAProductThatEndsItsParent) {
    zel_test::TempDir dir;
    // The steps run in order, so once "killed" exists the parent has already been dealt with, and
    // what follows tests the wait without it.
    const fs::path exe =
        product_in(dir.path(), "kill-parent\ntouch killed\nwait release 20000\ntouch finished\n");
    auto process = start_product(exe, Waited::tree);
    ASSERT_TRUE(process) << process.error();
    std::stop_source stop;
    auto waited = std::async(std::launch::async, [&] { return process->wait(stop.get_token()); });
    ASSERT_TRUE(zel_test::wait_until([&] { return fs::exists(dir.path() / "killed"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the wait ended while the product still ran";

    write_file(dir.path() / "release", "");
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // True, not merely ready: the wait must see the product's end, and not give up because the
    // parent is gone.
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(fs::exists(dir.path() / "finished")) << "the wait ended before the product did";
}

TEST(EnsureAndRun, StartsWithoutWaitingAndReportsTheStart) {
    zel_test::IsolatedHome home;
    fs::path dir = home.apps_dir() / "hello" / "1.0.0";
    fs::create_directories(dir);
    // The marker makes the folder count as installed, so the start needs no download and no
    // server. The product below has no version, and the path expected back shows that 1.0.0 stands
    // in for it.
    write_file(dir / ".ok", "");
    // Blocks until the test lets it go: ensure_and_run must return while it still runs.
    // (bounded, so a failed test leaves no process behind).
    const fs::path exe = product_in(dir, "touch started\nwait release 10000\ntouch finished\n");
    const std::string name = zel_test::executable_name("app");
    Entitlement product{.slug = "hello",
                        .name = "Hello",
                        .version = std::nullopt,
                        .entrypoint = name,
                        .latest = Latest{name, 1, "unused"}};
    std::vector<std::string> texts;
    auto result = ensure_and_run(client(), zel_test::apps(), "tok", product,
                                 [&](const std::string& t) { texts.push_back(t); });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, exe);
    // A single text: for an installed product nothing is reported before the start itself.
    EXPECT_EQ(texts, std::vector<std::string>{text::kStartingProcess});
    EXPECT_TRUE(zel_test::wait_until([&] { return fs::exists(dir / "started"); }));
    EXPECT_FALSE(fs::exists(dir / "finished")) << "still running after ensure_and_run returned";
    write_file(dir / "release", "");
    EXPECT_TRUE(zel_test::wait_until([&] { return fs::exists(dir / "finished"); }));

    // Windows keeps a program's file locked until the process is gone.
    ASSERT_TRUE(zel_test::wait_until([&] {
        // A refused write becomes false, so that wait_until tries again. The try that succeeds
        // also leaves the broken program that the second half of the test needs.
        try {
            write_file(exe, "not a program");
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }));
    texts.clear();
    auto failed = ensure_and_run(client(), zel_test::apps(), "tok", product,
                                 [&](const std::string& t) { texts.push_back(t); });
    // The marker is still there, so the changed file gets as far as being started. The system's
    // text, which start_product gives bare, here comes after the launcher's own words.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::string(text::kStartFailed) +
                                  zel_test::os_text(zel_test::os_code::bad_executable, exe));
}

}  // namespace
}  // namespace zel_launcher::net
