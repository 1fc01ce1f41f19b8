// zel-devservice: a local stand-in for the launcher's web service, for the demo, the tests
// and the benchmarks. Listens on 127.0.0.1 only.

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "catalogue.hpp"
#include "demo.hpp"
#include "server.hpp"

namespace {

using namespace zel_devservice;

// Printed to standard output for --help and to standard error after the message of a usage error.
// The number ranges are repeated as literals in parse_args, so a changed limit has to be changed
// in both places.
const char* const kUsage = R"(usage:
  zel-devservice --catalogue DIR [--port N] [options]   serve the catalogue in DIR
  zel-devservice --demo [--port N] [options]            serve a fresh demo catalogue
  zel-devservice --make-demo DIR                        write the demo catalogue into DIR

The first line on standard output is the base address, http://127.0.0.1:<port>.
Port 0 or no --port picks a free port. SIGINT or SIGTERM stops the service.

options:
  --quiet             no request log on standard error
  --exit-with-parent  stop when the process that started the service ends
  --fault-digest      announce a wrong sha256 for every build
  --fault-status N    answer every download with status N (100-599)
  --fault-truncate    announce the full length of a build, send half of it, then close
  --fault-stall       send a download's headers, then nothing until the client leaves
  --fault-delay MS    wait MS milliseconds before answering any request
  --fault-drop N      the first N download answers break off half-way (1-1000000)
  --fault-rebuild     every download answer after the first comes from a changed build
  --fault-range KIND  the first answers to a range request are wrong: KIND is short (the body
                      ends cleanly half-way), long (it runs past the range), no-etag,
                      other-etag, other-total, elsewhere (another first byte) or no-range
                      (no Content-Range)
  --fault-range-count N  how many range answers --fault-range spoils (1-1000000; default 1)
  --no-ranges         serve every download whole, whatever Range asks for
  --no-etag           send no ETag; Last-Modified alone identifies a build
  --rate KIB          send downloads at most KIB KiB a second (1-10000000)
  --demo-program FILE with --demo or --make-demo: the demo product runs FILE (as bin/<its name>)
                      instead of the shell script bin/hello, e.g. the Windows demo program
)";

// Takes the whole text or nothing: from_chars skips no blanks and stops at the first foreign
// character, so "80x" fails the end check. Empty and overflowing text come back as an error code.
// Both bounds are inclusive.
std::optional<int> parse_int(std::string_view text, int lo, int hi) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < lo || value > hi)
        return std::nullopt;
    return value;
}

// Status 2 marks a bad command line, as against 1 from fail(). parse_args returns the number
// straight through its variant, and main exits with it.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "zel-devservice: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "zel-devservice: %s\n", message.c_str());
    return 1;
}

// After parse_args succeeds, exactly one of catalogue, make_demo and demo is set. main relies on
// this when it dereferences catalogue after ruling out the other two.
struct Args {
    std::optional<std::string> catalogue, make_demo, demo_program;
    bool demo = false;
    bool exit_with_parent = false;
    int port = 0;
    Options options;
};

// Returns the parsed arguments, or the exit status when there is nothing more to do.
std::variant<Args, int> parse_args(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Advances i past the value it takes, so the loop does not read that value as an option.
        // With nothing left on the command line it returns nullopt and leaves i alone; the callers
        // turn that into a usage error.
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--catalogue" || arg == "--make-demo") {
            auto v = value();
            if (!v || v->empty()) return usage_error(std::string(arg) + " needs a folder");
            (arg == "--catalogue" ? args.catalogue : args.make_demo) = std::string(*v);
        } else if (arg == "--demo-program") {
            auto v = value();
            if (!v || v->empty()) return usage_error("--demo-program needs a file");
            args.demo_program = std::string(*v);
        } else if (arg == "--demo") {
            args.demo = true;
        } else if (arg == "--port") {
            auto v = value();
            // A missing value and a bad number both end up as nullopt, so one message serves for
            // both. Port 0 passes the check and later means a free port.
            auto port = v ? parse_int(*v, 0, 65535) : std::nullopt;
            if (!port) return usage_error("--port needs a number from 0 to 65535");
            args.port = *port;
        } else if (arg == "--exit-with-parent") {
            args.exit_with_parent = true;
        } else if (arg == "--quiet") {
            args.options.quiet = true;
        } else if (arg == "--fault-digest") {
            args.options.faults.digest = true;
        } else if (arg == "--fault-status") {
            auto v = value();
            auto status = v ? parse_int(*v, 100, 599) : std::nullopt;
            if (!status) return usage_error("--fault-status needs a status from 100 to 599");
            args.options.faults.status = *status;
        } else if (arg == "--fault-truncate") {
            args.options.faults.truncate = true;
        } else if (arg == "--fault-stall") {
            args.options.faults.stall = true;
        } else if (arg == "--fault-delay") {
            auto v = value();
            auto ms = v ? parse_int(*v, 0, 3600000) : std::nullopt;
            if (!ms) return usage_error("--fault-delay needs milliseconds from 0 to 3600000");
            args.options.faults.delay_ms = *ms;
        } else if (arg == "--fault-drop") {
            auto v = value();
            auto n = v ? parse_int(*v, 1, 1000000) : std::nullopt;
            if (!n) return usage_error("--fault-drop needs a count from 1 to 1000000");
            args.options.faults.drop = *n;
        } else if (arg == "--fault-rebuild") {
            args.options.faults.rebuild = true;
        } else if (arg == "--fault-range") {
            using RangeFault = zel_devservice::Faults::RangeFault;
            const std::pair<std::string_view, RangeFault> kinds[] = {
                {"short", RangeFault::short_body},        {"long", RangeFault::long_body},
                {"no-etag", RangeFault::no_etag},         {"other-etag", RangeFault::other_etag},
                {"other-total", RangeFault::other_total}, {"elsewhere", RangeFault::elsewhere},
                {"no-range", RangeFault::no_range}};
            auto v = value();
            auto& fault = args.options.faults.range;
            // Reset first, so that a missing or unknown kind is still none after the loop and is
            // reported. It also means that a repeated option does not keep its earlier kind.
            fault = RangeFault::none;
            for (const auto& [name, kind] : kinds)
                if (v && *v == name) fault = kind;
            if (fault == RangeFault::none)
                return usage_error(
                    "--fault-range needs short, long, no-etag, other-etag, "
                    "other-total, elsewhere or no-range");
        } else if (arg == "--fault-range-count") {
            auto v = value();
            auto n = v ? parse_int(*v, 1, 1000000) : std::nullopt;
            if (!n) return usage_error("--fault-range-count needs a count from 1 to 1000000");
            // Has an effect only together with --fault-range, because download() looks at the kind
            // of fault before it counts a range answer.
            args.options.faults.bad_ranges = *n;
        } else if (arg == "--no-ranges") {
            args.options.serving.ranges = false;
        } else if (arg == "--no-etag") {
            args.options.serving.etag = false;
        } else if (arg == "--rate") {
            auto v = value();
            auto kib = v ? parse_int(*v, 1, 10000000) : std::nullopt;
            if (!kib) return usage_error("--rate needs KiB a second from 1 to 10000000");
            args.options.serving.rate_kib = *kib;
        } else {
            return usage_error("unknown argument " + std::string(arg));
        }
    }
    // Counts kinds of mode, not occurrences: --catalogue given twice counts once and the later
    // folder wins, while --demo with --catalogue gives 2 and is refused, as is 0.
    const int modes = (args.catalogue ? 1 : 0) + (args.make_demo ? 1 : 0) + (args.demo ? 1 : 0);
    if (modes != 1)
        return usage_error("give exactly one of --catalogue DIR, --demo, --make-demo DIR");
    // One mode is certain by now, so ruling out --catalogue leaves just the two that write a demo.
    if (args.demo_program && args.catalogue)
        return usage_error("--demo-program goes with --demo or --make-demo");
    return args;
}

// A fresh folder for --demo, removed again when the service stops.
std::optional<fs::path> make_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-demo-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why it gets the string's own buffer;
    // afterwards pattern holds the name of the folder it created.
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return fs::path(pattern);
}

std::optional<fs::path> demo_program(const Args& args) {
    if (!args.demo_program) return std::nullopt;
    return fs::path(*args.demo_program);
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_args(argc, argv);
    // An int in the variant means that help or an error has already been printed, so only the
    // status is left to pass on.
    if (auto* status = std::get_if<int>(&parsed)) return *status;
    Args args = std::get<Args>(std::move(parsed));

    // Writing a demo needs no server, so this mode ends before the signal mask, the port or any
    // thread is set up.
    if (args.make_demo) {
        if (auto r = make_demo(*args.make_demo, demo_program(args)); !r) return fail(r.error());
        return 0;
    }

    // Stays empty with --catalogue. The clean-up tests this and not dir, so a folder named by the
    // user is not deleted.
    std::optional<fs::path> temp_dir;
    fs::path dir;
    if (args.demo) {
        temp_dir = make_temp_dir();
        if (!temp_dir) return fail("cannot create a temporary folder");
        // make_demo may have written part of the folder before failing, so it is removed here. The
        // error_code overload does not throw, and its result is dropped so that the error from
        // make_demo is the one reported.
        if (auto r = make_demo(*temp_dir, demo_program(args)); !r) {
            std::error_code ec;
            fs::remove_all(*temp_dir, ec);
            return fail(r.error());
        }
        dir = *temp_dir;
    } else {
        dir = *args.catalogue;
    }
    // The return paths after this point call it by hand, as nothing does so on scope exit; a new
    // early return has to call it too.
    auto cleanup = [&] {
        std::error_code ec;
        if (temp_dir) fs::remove_all(*temp_dir, ec);
    };

    // The routes keep a reference to this object, so it has to stay in place until listening has
    // ended.
    auto catalogue = load_catalogue(dir);
    if (!catalogue) {
        cleanup();
        return fail(catalogue.error());
    }

    // Signals are taken by one thread with sigwait; every other thread inherits the mask.
    sigset_t stop_signals;
    // The mask has to be set before the first thread starts, since a thread copies it from its
    // creator. A stop signal sent to the process before signal_thread runs stays pending until
    // sigwait takes it.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    if (args.exit_with_parent) {
        // A script killed outright cannot stop its service; the kernel then sends SIGTERM.
        const pid_t parent = ::getppid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::raise(SIGTERM);  // the parent was already gone
    }

    httplib::Server server;
    // Set when a stop is asked for, and polled by handlers that sleep or stall. The separate flag
    // finished says that the listen loop has ended.
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    install_routes(server, *catalogue, args.options, stopping);

    // Both ways of binding report failure as a port of -1, so the one check below covers them. The
    // port is bound before its address is printed, so the printed line names a port the service
    // already holds.
    int port = args.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        cleanup();
        // Names the port that was asked for, since the local variable may already be -1.
        return fail("cannot listen on 127.0.0.1:" + std::to_string(args.port));
    }

    std::thread signal_thread([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        if (finished) return;  // woken by main after the server ended on its own
        // Set before stop() because the server waits for its running handlers when it shuts down;
        // a stalled or delayed one leaves its wait only when it sees this flag.
        stopping = true;
        // stop() is a no-op until listening has begun, so repeat it until the loop is left.
        while (!finished) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    std::printf("http://127.0.0.1:%d\n", port);
    // Standard output is block-buffered when it is a pipe, so without the flush a script waiting
    // for the address would wait until the service ends.
    std::fflush(stdout);
    if (!args.options.quiet) {
        std::fprintf(stderr, "zel-devservice: serving %s (%zu accounts, %zu products)\n",
                     catalogue->root.c_str(), catalogue->accounts.size(),
                     catalogue->products.size());
    }

    bool ok = server.listen_after_bind();
    // Must come before the pthread_kill: the woken thread tests it to tell this wake-up from a
    // real stop, and its stop() loop ends on it.
    finished = true;
    // A signal aimed at the thread itself wakes its sigwait if no stop signal came.
    pthread_kill(signal_thread.native_handle(), SIGTERM);
    // The thread uses the server and the flags by reference, and destroying a thread that was not
    // joined would terminate the program.
    signal_thread.join();
    cleanup();
    // After a requested stop the result of listening is ignored; only an end that nobody asked for
    // counts as a failure.
    if (!ok && !stopping) return fail("the server stopped unexpectedly");
    return 0;
}
