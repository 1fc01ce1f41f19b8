// Linux: starting and waiting for processes, the file manager and the browser.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>

#include "platform/platform.hpp"

extern char** environ;

namespace zel_launcher::platform {

namespace fs = std::filesystem;

namespace {

// Starts program (looked up in PATH) with one argument and does not wait for it.
void start_unwaited(const char* program, const std::string& argument) {
    // Double fork so the opener is reparented to init and never left as a zombie of ours;
    // the argument is passed as one argv entry, never through a shell.
    pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            const char* argv[] = {program, argument.c_str(), nullptr};
            ::execvp(program, const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        release();
        native_ = other.native_;
        tree_ = other.tree_;
        other.native_ = other.tree_ = -1;
    }
    return *this;
}

Process::~Process() {
    release();
}

void Process::release() {
    // A pid is no handle to close; reap the child if it has already ended, otherwise leave
    // it running on its own (a tree's waiting process goes on waiting for the product).
    if (native_ > 0) {
        int status = 0;
        ::waitpid(static_cast<pid_t>(native_), &status, WNOHANG);
    }
    native_ = tree_ = -1;
}

namespace {

// How often a wait looks for a stop, and at a product's process group once nothing else can
// tell when it ends. A stop callback would wake a wait at once, but the project's waits look at
// their token instead: one idiom on every system (the Windows tool chain's callbacks can hang).
constexpr int kLookMs = 100;

// Whether any process of the group is left (one we may not signal still counts).
bool group_lives(pid_t group) {
    return ::kill(-group, 0) == 0 || errno != ESRCH;
}

}  // namespace

void Process::wait() {
    wait(std::stop_token{});
}

bool Process::wait(std::stop_token stop) {
    if (native_ <= 0 && tree_ <= 0) return true;
    if (native_ > 0) {
        const pid_t pid = static_cast<pid_t>(native_);
        // Sleeps until the process ends, looking for a stop now and then.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) {
                native_ = -1;
                // The tree's waiting process ends with 0 once the product's group is empty.
                // Ended any other way (the product killed it, its parent), the group may still
                // run: it is watched from here on.
                const bool group_empty = r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
                if (group_empty) tree_ = -1;
                break;
            }
            if (stop.stop_requested()) break;
            pollfd fd{pidfd, POLLIN, 0};
            ::poll(&fd, pidfd >= 0 ? 1 : 0, pidfd >= 0 && !stop.stop_possible() ? -1 : kLookMs);
        }
        if (pidfd >= 0) ::close(pidfd);
        if (native_ > 0) return false;
    }
    while (tree_ > 0) {
        if (!group_lives(static_cast<pid_t>(tree_))) {
            tree_ = -1;
            break;
        }
        if (stop.stop_requested()) return false;
        ::poll(nullptr, 0, kLookMs);
    }
    return true;
}

namespace {

// What the report pipe of a tree's start carries: the product's process (its group) from the
// waiting process, or why the product did not start. One write each, so never torn.
struct StartReport {
    enum Kind : int { product, failed } kind;
    int value;  // the product's pid, or errno
};

// Tells the launcher why the product did not start, then ends. Only calls that are safe after a
// fork of a program with threads.
[[noreturn]] void report_and_exit(int report, int error) {
    const StartReport failure{StartReport::failed, error};
    (void)!::write(report, &failure, sizeof failure);
    ::_exit(127);
}

// Closes every descriptor from `first` on.
void close_from(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
    rlimit limit{};
    const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : 65536;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < end; ++fd) ::close(static_cast<int>(fd));
}

// The waiting process of a tree: a fork of the launcher that starts the product in a process
// group of its own and, as their child subreaper, takes in the product's processes whose
// parents end before them, reaps them, and ends when none of the group is left. The launcher
// waits for this one process. Being a process apart keeps the subreaper's duty away from the
// launcher, which would otherwise take in the orphans of everything it starts (the opener of a
// folder or a link, the browser that one starts) for the rest of its life. A product that
// leaves the group on purpose (a new session, as a daemon does) is no longer waited for.
// Runs after fork in a program with threads: only calls that are safe there, nothing allocated.
[[noreturn]] void wait_for_tree(const char* program, char* const argv[], const char* cwd,
                                int report) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // SIGCHLD is taken by sigtimedwait below, so it is held back here; the product gets the
    // mask the launcher's thread had.
    sigset_t child_ended, before;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_ended, &before);
    const pid_t product = ::fork();
    if (product < 0) report_and_exit(report, errno);
    if (product == 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::setpgid(0, 0);
        // The launcher ignores SIGPIPE; the product starts with the default disposition.
        ::signal(SIGPIPE, SIG_DFL);
        if (::chdir(cwd) != 0) report_and_exit(report, errno);
        ::execve(program, argv, environ);
        report_and_exit(report, errno);
    }
    // Both sides set the group, so that it exists whichever runs first.
    ::setpgid(product, product);
    // The launcher learns the group, to watch it itself should this process be ended early.
    const StartReport started{StartReport::product, static_cast<int>(product)};
    (void)!::write(report, &started, sizeof started);
    // None of the launcher's descriptors stays open here: a connection to the display, say,
    // would otherwise outlive a launcher that is closed while the product runs.
    close_from(3);
    for (;;) {
        int status = 0;
        while (::waitpid(-1, &status, WNOHANG) > 0) {
        }
        // Any process of the group, ours or not yet: one whose parent still runs is not our
        // child, but is part of the product all the same.
        if (::kill(-product, 0) != 0 && errno == ESRCH) break;
        // Woken when a child ends; looked at now and then for the group's other processes.
        timespec quarter_second{0, 250'000'000};
        ::sigtimedwait(&child_ended, nullptr, &quarter_second);
    }
    ::_exit(0);
}

}  // namespace

std::expected<Process, std::string> start_process(const fs::path& exe, const fs::path& cwd,
                                                  Waited waited) {
    // Archives carry no permissions, so give the owner the execute bit the build needs: on the
    // file itself, opened without following a link (a link may point at any file of the user's)
    // and without blocking on a pipe put in its place. A link is not started at all.
    const int exe_fd =
        ::open(exe.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (exe_fd < 0 && errno == ELOOP) return std::unexpected(os_error_text(ELOOP, exe));
    if (exe_fd >= 0) {
        struct stat st {};
        if (::fstat(exe_fd, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IXUSR))
            ::fchmod(exe_fd, (st.st_mode & 07777) | S_IXUSR);
        ::close(exe_fd);
    }

    // The launcher's working directory is not the product's, so run the path as given
    // relative to the original directory: make it absolute before the chdir applies.
    std::error_code ec;
    fs::path program = fs::absolute(exe, ec);
    if (ec) program = exe;
    std::string arg0 = program.string();
    char* argv[] = {arg0.data(), nullptr};

    if (waited == Waited::tree) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
        const std::string folder = cwd.string();
        const pid_t waiter = ::fork();
        if (waiter == 0) {
            ::close(report[0]);
            wait_for_tree(arg0.c_str(), argv, folder.c_str(), report[1]);
        }
        const int fork_error = errno;
        ::close(report[1]);
        if (waiter < 0) {
            ::close(report[0]);
            return std::unexpected(os_error_text(fork_error));
        }
        // The pipe ends once the product runs (its copy closes on exec) and the waiting process
        // has named the product's group; a failure to start comes before the end.
        std::optional<int> error;
        pid_t group = -1;
        for (;;) {
            StartReport got{};
            const ssize_t n = ::read(report[0], &got, sizeof got);
            if (n < 0 && errno == EINTR) continue;
            if (n != static_cast<ssize_t>(sizeof got)) break;
            if (got.kind == StartReport::failed) error = got.value;
            if (got.kind == StartReport::product) group = static_cast<pid_t>(got.value);
        }
        ::close(report[0]);
        if (error) {
            int status = 0;
            while (::waitpid(waiter, &status, 0) < 0 && errno == EINTR) {
            }
            return std::unexpected(os_error_text(*error, program));
        }
        return Process(static_cast<std::intptr_t>(waiter), group);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The launcher ignores SIGPIPE; the product starts with the default disposition.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, arg0.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(os_error_text(rc, program));
    return Process(static_cast<std::intptr_t>(pid));
}

void open_in_file_manager(const fs::path& folder) {
    start_unwaited("xdg-open", folder.string());
}

void open_url(const std::string& url) {
    start_unwaited("xdg-open", url);
}

}  // namespace zel_launcher::platform
