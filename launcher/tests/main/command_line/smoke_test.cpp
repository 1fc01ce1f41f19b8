// The smoke run end to end: the real executable against the local dev service.

#include "main/command_line/smoke.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "net/core/texts.hpp"
#include "platform/disk.hpp"
#include "support/test_support.hpp"

namespace zel_launcher {
namespace {

namespace fs = std::filesystem;
using zel_test::run_program;

// The text is split at newlines and the newline is dropped. A final newline adds no empty last
// element, and empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The launcher's own lines; a started demo product shares the output stream.
std::vector<std::string> launcher_lines(const std::string& out) {
    // Lines are picked by prefix and keep their order, so the tests can index them by position.
    // The two-space prefix stands for the progress steps. A product line that began with one of
    // these prefixes would be counted too and would shift the indexes.
    std::vector<std::string> mine;
    for (auto& line : lines_of(out)) {
        if (line.starts_with("logged in as ") || line.starts_with("entitlement: ") ||
            line.starts_with("  ") || line.starts_with("LAUNCHED "))
            mine.push_back(line);
    }
    return mine;
}

// The demo's catalogue, with the test product built for this system in place of its programs:
// "hello" 1.2.0 is an archive whose bin/hello prints a greeting and leaves its working folder
// in last-run.txt, "notes" a single file without a version, "soon" has no build yet.
fs::path demo_catalogue(const fs::path& dir) {
    // The same system-dependent name goes into the archive entry, the entrypoint and the build
    // field. The tests ask for it again when they build the expected path, so these have to agree.
    const std::string hello = zel_test::executable_name("hello");
    const std::string notes = zel_test::executable_name("notes");
    fs::create_directories(dir / "builds");
    // Method 8 is deflate in the ZIP format, so the install has to unpack a compressed program.
    // steps.txt is the script the test product follows, and the store test later changes it to
    // cause damage.
    zel_test::write_file(
        dir / "builds" / "hello-1.2.0.zip",
        zel_test::zip_of(
            {{.name = "bin/"},
             {.name = "bin/" + hello, .content = zel_test::test_product(), .method = 8},
             {.name = "bin/steps.txt",
              .content = "print hello from the test product\nwhere last-run.txt\n"}}));
    zel_test::write_file(dir / "builds" / notes, zel_test::test_product());
    // The absent keys matter as much as those present. "notes" has no version, which leads to
    // vNone and a 1.0.0 folder, and "soon" has no build, which makes its run fail after login.
    zel_test::write_file(
        dir / "catalogue.json",
        R"({"accounts":[{"email":"demo@zel.local","password":"demo","token":"t-demo"}],
                            "products":[{"slug":"hello","name":"Hello","version":"1.2.0",
                                         "entrypoint":"bin/)" +
            hello + R"(","build":"hello-1.2.0.zip"},
                                        {"slug":"notes","name":"Заметки","entrypoint":"",
                                         "build":")" +
            notes + R"("},
                                        {"slug":"soon","name":"Скоро","version":"0.1.0"}]})");
    // Returning the folder lets the fixture write the catalogue and pass its path to the service
    // within one member initializer.
    return dir;
}

// Shared by the fixture and by SmokeSecrets, which sets up its own folders and service and so does
// its own skip.
constexpr const char* kNoChildHome =
    "the smoke run's folders cannot be redirected here without touching the user's profile";

// Gives each test its own home, catalogue and running service. The order of the members matters:
// child_home is built from home, and the service's initializer writes into catalogue before the
// process starts. Destruction runs in reverse, so the service object goes before the folder it
// reads.
class SmokeRun : public ::testing::Test {
  protected:
    // A skip here keeps the test body from running. The members are already constructed by then,
    // so this check does not stand before the start of the service.
    void SetUp() override {
        if (!zel_test::ChildHome::supported()) GTEST_SKIP() << kNoChildHome;
    }
    zel_test::IsolatedHome home;
    zel_test::ChildHome child_home{home};
    zel_test::TempDir catalogue;
    // The first line the service prints is its base address, which the tests hand to the launcher
    // as ZEL_BASE.
    zel_test::BackgroundProcess service{{ZEL_DEVSERVICE_EXE, "--quiet", "--catalogue",
                                         zel_test::host_path(demo_catalogue(catalogue.path()))}};

    zel_test::RunResult smoke(std::vector<std::string> args) {
        args.insert(args.begin(), {ZEL_LAUNCHER_EXE, "--smoke"});
        return run_program(args, {{"ZEL_BASE", service.first_line()}});
    }
    fs::path hello_dir() const { return home.apps_dir() / "hello" / "1.2.0"; }
};

TEST_F(SmokeRun, InstallsStartsAndSecondRunInstallsNothing) {
    // Every later step needs this address, so a service that did not come up ends the test here
    // and shows what it printed instead.
    ASSERT_TRUE(service.first_line().starts_with("http://127.0.0.1:")) << service.first_line();
    auto first = smoke({"demo@zel.local", "demo", "hello"});
    ASSERT_EQ(first.status, 0) << first.err;
    auto lines = launcher_lines(first.out);
    // Seven lines are the login, the entitlement, four progress steps and LAUNCHED. The size is
    // asserted, not merely expected, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(lines.size(), 7u) << first.out;
    EXPECT_EQ(lines[0], "logged in as demo@zel.local");
    EXPECT_TRUE(lines[1].starts_with("entitlement: ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" vSome(\"1.2.0\")")) << lines[1];
    EXPECT_EQ(lines[2], "  Загрузка обновления…");
    EXPECT_EQ(lines[3], "  Проверка целостности…");
    EXPECT_EQ(lines[4], "  Распаковка и установка…");
    EXPECT_EQ(lines[5], "  Запуск процесса…");
    const fs::path bin = hello_dir() / "bin";
    EXPECT_EQ(lines[6], "LAUNCHED " + zel_test::utf8(bin / zel_test::executable_name("hello")));
    // The launcher can exit before the product has written its file, so the test polls. The
    // content is compared inside the condition because the file may exist a moment before its text
    // is complete.
    EXPECT_TRUE(zel_test::wait_until([&] {
        return fs::exists(bin / "last-run.txt") &&
               zel_test::read_file(bin / "last-run.txt") == zel_test::utf8(bin) + "\n";
    })) << "the demo product ran in its own folder";
    EXPECT_TRUE(fs::exists(hello_dir() / ".ok"));
    EXPECT_TRUE(first.err.empty()) << first.err;

    // The smoke run accepts values after the slug and ignores them, unlike the store commands that
    // remove or write, which refuse extras.
    auto second = smoke({"demo@zel.local", "demo", "hello", "ignored", "extra"});
    ASSERT_EQ(second.status, 0) << second.err;
    auto again = launcher_lines(second.out);
    // Four is the first run's seven less download, integrity check and unpacking: an installed
    // version goes from the entitlement straight to the start.
    ASSERT_EQ(again.size(), 4u) << second.out;
    EXPECT_EQ(again[2], "  Запуск процесса…");
    EXPECT_EQ(again[3], lines[6]);
}

// The store's commands against the same service and products folder: a check, a repair, the
// removal of old versions and of the product, each with its exit status.
TEST_F(SmokeRun, StoreCommandsCheckRepairAndRemove) {
    // Unlike smoke(), this adds no --smoke, so the store command itself is the first argument.
    auto command = [&](std::vector<std::string> args) {
        args.insert(args.begin(), ZEL_LAUNCHER_EXE);
        return run_program(args, {{"ZEL_BASE", service.first_line()}});
    };
    // Compares whole lines, so a message that merely contains the expected text does not count.
    auto has_line = [](const std::string& out, const std::string& line) {
        const auto lines = lines_of(out);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Builds the expected line from the launcher's own template, with the version first and the
    // message second. The default is the version the demo catalogue installs.
    const auto version = [](const std::string& what, const char* of = "1.2.0") {
        return net::text::fill(net::text::kVersionLine, {of, what});
    };

    // Asked before anything is installed: having no version to check is a failure with status 101,
    // not a usage error.
    auto none = command({"--verify", "hello"});
    EXPECT_EQ(none.status, 101);
    EXPECT_EQ(none.err, "verify failed: " + debug_quoted(net::text::kNoInstalledVersion) + "\n");
    ASSERT_EQ(smoke({"demo@zel.local", "demo", "hello"}).status, 0);

    // A version folder without its marker (an install that broke off) is named, not checked.
    const fs::path broken = home.apps_dir() / "hello" / "0.9.0";
    // The comma operator creates the folder first and then yields the path, so the folder exists
    // when the file is written. No .ok is written, which is what makes this version count as not
    // installed.
    zel_test::write_file((fs::create_directories(broken), broken / "part.bin"), "part");
    auto fine = command({"--verify", "hello"});
    // The unfinished 0.9.0 is reported but does not fail the check. The status depends here on
    // 1.2.0, whose files are intact.
    EXPECT_EQ(fine.status, 0) << fine.out << fine.err;
    EXPECT_TRUE(has_line(fine.out, version(net::text::kFilesFine))) << fine.out;
    EXPECT_TRUE(has_line(fine.out, version(net::text::kVersionNotInstalled, "0.9.0"))) << fine.out;
    // That version alone goes when it is named.
    auto one = command({"--remove", "hello", "0.9.0"});
    EXPECT_EQ(one.status, 0) << one.err;
    // Just the start is compared, because the freed size follows it.
    EXPECT_TRUE(one.out.starts_with("Удалено: hello 0.9.0, освобождено ")) << one.out;
    EXPECT_FALSE(fs::exists(broken));
    EXPECT_TRUE(fs::exists(hello_dir() / ".ok"));

    // A command that removes or writes takes no value it does not know, nor a version that
    // names no folder of its own; nothing is touched.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--remove", "hello", "1.2.0", "extra"},
             {"--remove", "hello", "../hello"},
             {"--remove", "hello", ".zel-lock"},
             {"--remove-old", "hello", "1.2.0"},
             {"--repair", "demo@zel.local", "demo", "hello", "extra"}}) {
        SCOPED_TRACE(args[0] + " " + args.back());
        auto refused = command(args);
        EXPECT_EQ(refused.status, kSmokeUsage);
        EXPECT_TRUE(refused.err.starts_with("usage: ")) << refused.err;
        EXPECT_TRUE(refused.out.empty()) << refused.out;
    }
    // A successful check after all the refusals shows that the installed files are still complete.
    EXPECT_EQ(command({"--verify", "hello"}).status, 0);

    const std::string exe = zel_test::executable_name("hello");
    // One file is changed and, below, another deleted, so the check has to tell damaged from
    // missing and count one of each.
    zel_test::write_file(hello_dir() / "bin" / "steps.txt", "print changed\n");
    // The started product may still hold its file a moment (Windows).
    ASSERT_TRUE(zel_test::wait_until([&] {
        // With an error code, remove reports failure instead of throwing, so a file still in use
        // means another try. It returns true just for the call that really deleted the file, which
        // ends the wait.
        std::error_code ec;
        return fs::remove(hello_dir() / "bin" / exe, ec) && !ec;
    }));
    auto damaged = command({"--verify", "hello"});
    EXPECT_EQ(damaged.status, 101);
    EXPECT_TRUE(
        has_line(damaged.out, version(net::text::kFileDamaged + std::string("bin/steps.txt"))))
        << damaged.out;
    EXPECT_TRUE(has_line(damaged.out, version(net::text::kFileMissing + ("bin/" + exe))))
        << damaged.out;
    EXPECT_TRUE(has_line(damaged.out, version("Повреждено файлов: 1, отсутствует: 1")));

    // A refused login must leave the damage in place: the next repair still finds two files to
    // restore, the changed steps.txt and the deleted program.
    EXPECT_EQ(command({"--repair", "demo@zel.local", "wrong", "hello"}).status, 101);
    auto repaired = command({"--repair", "demo@zel.local", "demo", "hello"});
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_TRUE(repaired.out.ends_with("Восстановлено файлов: 2\n")) << repaired.out;
    EXPECT_EQ(command({"--verify", "hello"}).status, 0);

    // An older version with the user's file in it, whose marker is the newer: the service
    // announced 1.2.0 last (the record says so), which stays whatever the markers' times.
    const fs::path old = home.apps_dir() / "hello" / "1.0.0";
    fs::create_directories(old);
    zel_test::write_file(old / "save.dat", "old");
    zel_test::write_file(old / ".ok", "");
    // The marker has to exist before its time can be set. Being an hour newer, it would make 1.0.0
    // the one kept if the choice went by time.
    fs::last_write_time(old / ".ok",
                        fs::last_write_time(hello_dir() / ".ok") + std::chrono::hours(1));
    auto old_gone = command({"--remove-old", "hello"});
    EXPECT_EQ(old_gone.status, 0) << old_gone.err;
    // The count is one because 0.9.0 was already removed by name above.
    EXPECT_TRUE(old_gone.out.starts_with("Удалено старых версий: 1, освобождено ")) << old_gone.out;
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(hello_dir() / ".ok"));

    // Without a version the whole product folder goes, not just the installed version.
    auto gone = command({"--remove", "hello"});
    EXPECT_EQ(gone.status, 0) << gone.err;
    EXPECT_TRUE(gone.out.starts_with("Удалено: hello, освобождено ")) << gone.out;
    EXPECT_FALSE(fs::exists(home.apps_dir() / "hello"));
    auto nothing = command({"--remove", "hello"});
    // Removing a product that is not there succeeds with a message. --remove-old fails instead,
    // since with no recorded version it cannot tell which one to keep.
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.out, std::string(net::text::kNothingToRemove) + "\n");
    auto no_record = command({"--remove-old", "hello"});
    EXPECT_EQ(no_record.status, 101);
    EXPECT_EQ(no_record.err,
              "remove failed: " + debug_quoted(net::text::kNoAnnouncedVersion) + "\n");
    EXPECT_EQ(command({"--verify"}).status, kSmokeUsage);

    // A slug typed that names no single folder is the command line's fault, not the service's.
    for (const char* cmd : {"--verify", "--remove", "--remove-old"}) {
        SCOPED_TRACE(cmd);
        auto bad = command({cmd, "../elsewhere"});
        EXPECT_EQ(bad.status, kSmokeUsage);
        EXPECT_EQ(bad.err, std::string(net::text::kBadSlugArgument) + "../elsewhere\n");
    }
#ifndef _WIN32
    // A link in the product folder's place goes as a link, and the command says it removed it.
    zel_test::TempDir outside;
    zel_test::write_file(outside.path() / "keep.txt", "mine");
    // The product folder was removed above, so its name is free for the link. keep.txt lies behind
    // the link and would be lost if the removal followed it.
    fs::create_directory_symlink(outside.path(), home.apps_dir() / "hello");
    auto link = command({"--remove", "hello"});
    EXPECT_EQ(link.status, 0) << link.err;
    EXPECT_TRUE(link.out.starts_with("Удалено: hello, освобождено ")) << link.out;
    // symlink_status looks at the name itself. Plain exists follows the link and would answer for
    // its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home.apps_dir() / "hello")));
    EXPECT_EQ(zel_test::read_file(outside.path() / "keep.txt"), "mine");
#endif
}

// The removal's lock race as a review staged it: the removal's unlink of the lock file delayed
// (strace's fault injection). An install that tries the lock all the while gets it only once
// the name is gone, and then holds the one lock there is: a second install is refused.
TEST_F(SmokeRun, AnInstallDuringARemovalHoldsTheOnlyLock) {
    if (zel_test::kOnWindows || !fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace delays a Linux program's system calls";
    ASSERT_EQ(smoke({"demo@zel.local", "demo", "hello"}).status, 0);
    const fs::path folder = home.apps_dir() / "hello";
    const fs::path lock = folder / ".zel-lock";
    // Written by the thread below and read only after join, so it needs no lock.
    zel_test::RunResult removal;
    // A sanitized build's leak check cannot run under a tracer: it is left out there.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Settings already in the environment are kept, joined by a colon: "a=1" becomes
    // "a=1:detect_leaks=0". Placed last, the added setting prevails over an earlier one of the
    // same name.
    const std::string no_leak_check = (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    // run_program returns when the program has ended, so the removal runs in its own thread while
    // this one competes for the lock. The trace goes to /dev/null, which leaves strace's own
    // complaints readable in the error output.
    std::thread removing([&] {
        removal =
            run_program({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=unlink", "-e",
                         "inject=unlink:delay_enter=300ms", ZEL_LAUNCHER_EXE, "--remove", "hello"},
                        {{"ASAN_OPTIONS", no_leak_check}});
    });
    // The markers go first, once the removal holds the lock; the lock is not touched till then.
    const bool begun = zel_test::wait_until([&] { return !fs::exists(hello_dir() / ".ok"); });
    // Keeps the lock held to the end of the test, so that the second attempt meets a lock in use.
    std::optional<platform::FileLock> first;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (begun && !first && std::chrono::steady_clock::now() < until) {
        std::error_code ignored;
        fs::create_directories(folder, ignored);  // as the install does before it locks
        // The result has two layers: the outer one tells whether the attempt worked at all, the
        // inner one whether the lock was obtained. Both kinds of failure are retried, since the
        // folder may vanish between creating it and locking.
        if (auto held = platform::FileLock::try_lock(lock); held && *held)
            first.emplace(std::move(**held));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Joined before any assertion that can leave the function: destroying a thread that is still
    // joinable terminates the whole test program.
    removing.join();
    ASSERT_TRUE(begun);
    if (removal.err.find("PTRACE") != std::string::npos || removal.status == 1)
        GTEST_SKIP() << "strace cannot trace here: " << removal.err;
    EXPECT_EQ(removal.status, 0) << removal.err;
    ASSERT_TRUE(first.has_value()) << "the install never got the lock";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    // The lock is opened by name again. Had the removal unlinked the file the first lock is on,
    // this attempt would create a new file and lock it as well, giving two holders.
    auto second = platform::FileLock::try_lock(lock);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second) << "two installs hold the product's lock";
}

TEST_F(SmokeRun, FailedStepsEndWith101) {
    // One failing run. An empty out means standard output is not compared; the error text is
    // compared in every case.
    struct Case {
        std::vector<std::string> args;
        std::string out;  // expected standard output, whole
        std::string err;  // expected standard error, whole
    };
    // The cases stop at successive points: login, the search for the slug, which is case-sensitive
    // ("Hello" is not "hello"), and the start of a product that has no build.
    const Case cases[] = {
        {{"demo@zel.local", "wrong", "hello"}, "", "login failed: \"Неверный email или пароль\"\n"},
        {{"demo@zel.local", "demo", "Hello"},
         "logged in as demo@zel.local\n",
         "no entitlement for slug\n"},
        {{"demo@zel.local", "demo", "soon"},
         "",
         "ensure_and_run failed: \"Для этого продукта ещё нет загруженных билдов\"\n"},
    };
    for (const auto& c : cases) {
        auto r = smoke(c.args);
        EXPECT_EQ(r.status, 101) << c.args[2];
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(fs::exists(home.apps_dir())) << "no failed step downloads anything";
}

TEST_F(SmokeRun, ProductWithoutVersionShowsNoneAndInstallsAsOneZeroZero) {
    auto r = smoke({"demo@zel.local", "demo", "notes"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = launcher_lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with(" vNone")) << lines[1];
    // With no version announced, the files go to a folder named 1.0.0, although the entitlement
    // line shows vNone.
    EXPECT_TRUE(fs::exists(home.apps_dir() / "notes" / "1.0.0" / ".ok"));
}

// Two values are one short of email, password and slug. The address points to a port nobody
// listens on, so the usage error has to come without the help of a service.
TEST(SmokeCommandLine, FewerThanThreeValuesIsAUsageError) {
    zel_test::IsolatedHome home;
    auto r =
        run_program({ZEL_LAUNCHER_EXE, "--smoke", "a@b.c", "pw"},
                    {{"ZEL_BASE", "http://127.0.0.1:" + std::to_string(zel_test::unused_port())}});
    EXPECT_EQ(r.status, kSmokeUsage);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
}

TEST(SmokeCommandLine, OnlyExactArgumentOneSelectsTheSmokeRun) {
    // Without a display the window cannot open: that proves the window path was taken.
    zel_test::IsolatedHome home;
    // The first list has the flag in the wrong case, the second has it one place too late. Both
    // carry enough values for a smoke run, so a missing value cannot explain the result.
    for (auto args : {std::vector<std::string>{ZEL_LAUNCHER_EXE, "--SMOKE", "a", "b", "c"},
                      std::vector<std::string>{ZEL_LAUNCHER_EXE, "x", "--smoke", "a", "b", "c"}}) {
        auto r = run_program(args, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    }
}

TEST(SmokeSecrets, NeitherPasswordNorTokenReachAnyOutput) {
    const std::string password = "Pw-SECRET-4417";
    const std::string token = "Tok-SECRET-8812";
    if (!zel_test::ChildHome::supported()) GTEST_SKIP() << kNoChildHome;
    zel_test::IsolatedHome home;
    zel_test::ChildHome child_home(home);
    zel_test::TempDir catalogue;
    fs::create_directories(catalogue.path() / "builds");
    zel_test::write_file(catalogue.path() / "builds" / "tool.exe", zel_test::test_product());
    zel_test::write_file(catalogue.path() / "catalogue.json",
                         R"({"accounts":[{"email":"s@zel.local","password":")" + password +
                             R"(","token":")" + token + R"("}],
                            "products":[{"slug":"tool","name":"Tool","build":"tool.exe"},
                                        {"slug":"none","name":"None"}]})");
    zel_test::BackgroundProcess service(
        {ZEL_DEVSERVICE_EXE, "--catalogue", zel_test::host_path(catalogue.path())});
    // A second service over the same catalogue, told to give a wrong digest, so that the output of
    // a failed integrity check is searched too.
    zel_test::BackgroundProcess bad_digest({ZEL_DEVSERVICE_EXE, "--catalogue",
                                            zel_test::host_path(catalogue.path()),
                                            "--fault-digest"});
    // The wrong-digest run must come first. All runs share one home, and once the tool is
    // installed a later run skips download and check, so the fault would not show. The others
    // cover success, a wrong password, a product without a build, an unknown slug and an
    // unreachable service.
    const std::pair<std::string, std::vector<std::string>> runs[] = {
        {bad_digest.first_line(), {"s@zel.local", password, "tool"}},
        {service.first_line(), {"s@zel.local", password, "tool"}},
        {service.first_line(), {"s@zel.local", password + "x", "tool"}},
        {service.first_line(), {"s@zel.local", password, "none"}},
        {service.first_line(), {"s@zel.local", password, "missing"}},
        {"http://127.0.0.1:" + std::to_string(zel_test::unused_port()),
         {"s@zel.local", password, "tool"}},
    };
    int succeeded = 0;
    for (const auto& [base, args] : runs) {
        std::vector<std::string> argv = {ZEL_LAUNCHER_EXE, "--smoke"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run_program(argv, {{"ZEL_BASE", base}});
        // Adds one for status 0. Of the six runs just the second can succeed, which also proves
        // that the search covered a complete run and not failures alone.
        succeeded += r.status == 0;
        for (const auto& secret : {password, token}) {
            EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
            EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(succeeded, 1) << "only the run with the right password and digest succeeds";
    EXPECT_FALSE(fs::exists(home.config_dir() / "token.json")) << "the smoke run stores no session";
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
    const std::pair<std::string, std::string> cases[] = {
        {"1.2.0", R"("1.2.0")"},
        {"a\"b", R"("a\"b")"},
        {"c:\\d", R"("c:\\d")"},
        {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
        {std::string("nul\0", 4), R"("nul\0")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"Версия \xc2\x85", R"("Версия \u{85}")"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(debug_quoted(in), out);
}

}  // namespace
}  // namespace zel_launcher
