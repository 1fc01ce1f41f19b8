// Linux: starting and waiting for processes, the file manager and the browser.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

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
        native_ = other.native_;
        other.native_ = -1;
    }
    return *this;
}

Process::~Process() {
    // A pid is no handle to close; reap the child if it has already ended, otherwise leave
    // it running on its own.
    if (native_ > 0) {
        int status = 0;
        ::waitpid(static_cast<pid_t>(native_), &status, WNOHANG);
    }
}

void Process::wait() {
    if (native_ <= 0) return;
    pid_t pid = static_cast<pid_t>(native_);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    native_ = -1;
}

bool Process::wait(std::stop_token stop) {
    if (native_ <= 0) return true;
    const pid_t pid = static_cast<pid_t>(native_);
    // Sleep until the process ends or a stop is requested: the stop callback wakes the poll.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    {
        std::stop_callback on_stop(stop, [wake] {
            const std::uint64_t one = 1;
            if (wake >= 0) (void)!::write(wake, &one, sizeof one);
        });
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) {
                native_ = -1;
                break;
            }
            if (stop.stop_requested()) break;
            if (pidfd >= 0 && wake >= 0) {
                pollfd fds[2] = {{pidfd, POLLIN, 0}, {wake, POLLIN, 0}};
                ::poll(fds, 2, -1);
            } else {
                // An old kernel without process descriptors: look again now and then.
                pollfd none{-1, 0, 0};
                ::poll(&none, 0, 100);
            }
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (wake >= 0) ::close(wake);
    return native_ == -1;
}

std::expected<Process, std::string> start_process(const fs::path& exe, const fs::path& cwd) {
    // Archives carry no permissions, so give the owner the execute bit the build needs.
    struct stat st {};
    if (::stat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IXUSR))
        ::chmod(exe.c_str(), (st.st_mode & 07777) | S_IXUSR);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The launcher's working directory is not the product's, so run the path as given
    // relative to the original directory: make it absolute before the chdir applies.
    std::error_code ec;
    fs::path program = fs::absolute(exe, ec);
    if (ec) program = exe;
    std::string arg0 = program.string();
    char* argv[] = {arg0.data(), nullptr};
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
