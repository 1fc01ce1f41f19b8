// The Linux side of the test helpers: environment, processes, file size limit, small disks.

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.hpp"

// Runs programs and bends process-wide settings for tests by direct Linux system calls. Several
// helpers are scope objects: the constructor saves the old state and changes it, and the
// destructor puts it back, so nested ones must end in reverse order. Programs are started with
// posix_spawn and read through pipes, either to the end or just for a first line. Changes that
// must not touch the whole process, a private mount or dropped capabilities, are made on a
// short-lived thread that is joined before the helper returns.
extern char** environ;

namespace zel_test {

const int os_code::not_found = ENOENT;
// Linux reports a missing file and a missing parent folder with the same code, so the two
// constants are equal here.
const int os_code::no_such_folder = ENOENT;
const int os_code::is_a_directory = EISDIR;
const int os_code::not_a_directory = ENOTDIR;
const int os_code::bad_executable = ENOEXEC;
const int os_code::already_exists = EEXIST;
const char* const kExecutableSuffix = "";
const bool FileSizeLimit::supported = true;
const bool AddressSpaceLimit::supported = true;

fs::path IsolatedHome::config_dir() const {
    return root_ / "config" / "zel";
}
fs::path IsolatedHome::apps_dir() const {
    return root_ / "data" / "zel" / "apps";
}

bool ChildHome::supported() {
    return true;
}
// The home is ignored: nothing is changed here, so release and the destructor have nothing to
// undo.
ChildHome::ChildHome(const IsolatedHome&) {}
ChildHome::~ChildHome() = default;
void ChildHome::release() {}

std::string host_path(const fs::path& path) {
    return path.string();
}

// With a mask of 0, files get exactly the mode asked for: 0666 stays 0666, where a mask of 022
// would make it 0644. The mask belongs to the process, so other threads creating files meanwhile
// are affected too.
void with_open_umask(const std::function<void()>& f) {
    const mode_t old_mask = ::umask(0);
    f();
    ::umask(old_mask);
}

bool make_fifo(const fs::path& path) {
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// Returns only once done is set, so another thread has to set it.
void detail::unblock_pipes(const std::vector<fs::path>& pipes, const std::atomic<bool>& done) {
    // Opened for reading and writing, a pipe's open never waits, and it releases an open from
    // either end that does.
    std::vector<int> fds;
    for (const fs::path& pipe : pipes) {
        const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) fds.push_back(fd);
    }
    char drained[64 * 1024];
    while (!done) {
        // Emptying the pipes lets a writer stuck on a full one go on. The descriptors are
        // non-blocking, so read fails on an empty pipe and the inner loop ends instead of waiting.
        for (const int fd : fds)
            while (::read(fd, drained, sizeof drained) > 0) {
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const int fd : fds) ::close(fd);
}

bool make_symlink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    return !ec;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // old_ stays empty if the variable was unset, which the destructor needs to tell apart from a
    // variable set to an empty value.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    std::vector<std::string> envs;
    for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
    std::vector<char*> cenv, cargv;
    // These pointers lead into the strings of envs, which must not grow or change until the spawn
    // is done. The same goes for args below.
    for (auto& s : envs) cenv.push_back(s.data());
    cenv.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& s : args) cargv.push_back(s.data());
    cargv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies made by dup2 lose the close-on-exec flag, while the original pipe ends keep it
    // and vanish in the child.
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a path to the program.
    int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    // The parent's write ends are closed next. While one stayed open, the reads below would never
    // see the end of the output.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    RunResult result;
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        result.err = "spawn failed";
        return result;
    }
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[4096];
    // Both pipes are watched together: reading one to its end first could hang, with the child
    // blocked on the other once that is full. The loop ends when both outputs close, so a
    // grandchild holding one open prolongs it.
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the closed pipe stays in the array without
                // being reported again.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is reported as shells do it: signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Standard error is not redirected, so the child shares the test's own. On a timeout or an early
// end of output, first_line_ keeps what had arrived.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    process_ = pid;
    out_ = out_pipe[0];
    // The first line, within ten seconds.
    char c;
    pollfd fd{static_cast<int>(out_), POLLIN, 0};
    while (::poll(&fd, 1, 10000) > 0 && ::read(static_cast<int>(out_), &c, 1) == 1 && c != '\n')
        first_line_ += c;
}

BackgroundProcess::~BackgroundProcess() {
    const auto pid = static_cast<pid_t>(process_);
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        bool ended = false;
        // Up to 200 tries 10 ms apart give the program about two seconds to end after SIGTERM
        // before SIGKILL. waitpid also reaps it, so no zombie is left.
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    if (out_ >= 0) ::close(static_cast<int>(out_));
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
    // By default SIGXFSZ kills the process at the limit; ignored, it lets the write fail with
    // EFBIG, which the code under test can handle.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    old_cur_ = limit.rlim_cur;
    // Only the soft limit moves. The hard limit stays, so the destructor can raise the soft one
    // again without privilege.
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = old_cur_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The handler comes back after the limit, so no write meets the low limit with the signal
    // active again.
    std::signal(SIGXFSZ, old_handler_);
}

// Returns nullopt if body ran, otherwise the step that was refused and why; body is then not
// called.
std::optional<std::string> on_small_disk(std::uint64_t bytes,
                                         const std::function<void(const fs::path&)>& body) {
    TempDir folder;
    std::optional<std::string> why_not;
    std::thread([&] {
        // Reads errno, so it must be called straight after the failing call.
        auto refused = [&](const char* step) {
            why_not = std::string("cannot mount a small file system here (") + step + ": " +
                      std::strerror(errno) + ")";
        };
        // A mount namespace of this thread's own: nothing mounted here reaches the rest of the
        // system, and the mount goes when the last thread in it ends.
        if (::unshare(CLONE_NEWNS) != 0) return refused("unshare");
        // A new namespace can still pass mounts on to the one it was copied from. Marking the
        // whole tree private stops that before the tmpfs is mounted.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return refused("private mounts");
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", folder.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0)
            return refused("mount tmpfs");
        body(folder.path());
    }).join();
    return why_not;
}

// Root passes permission checks whatever the file modes say. Without these capabilities the modes
// bind body too, and the thread's end makes restoring them unnecessary.
void with_file_modes_binding(const std::function<void()>& body) {
    std::exception_ptr failure;
    std::thread([&] {
        try {
            // Capabilities are the thread's own: the rest of the process keeps its rights.
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            if (::syscall(SYS_capget, &header, data) != 0)
                throw std::runtime_error("capget: " + std::string(std::strerror(errno)));
            // Each capability is one bit in an array of 32-bit words: CAP_FOWNER is 3, so it is
            // bit 3 of data[0]. The other bits keep what capget returned.
            for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                data[cap / 32].effective &= ~(1u << (cap % 32));
            if (::syscall(SYS_capset, &header, data) != 0)
                throw std::runtime_error("capset: " + std::string(std::strerror(errno)));
            body();
        } catch (...) {
            // An exception leaving a thread would end the program, so it is carried over the join
            // and thrown again in the caller.
            failure = std::current_exception();
        }
    }).join();
    if (failure) std::rethrow_exception(failure);
}

// Each step works relative to the open parent folder, so the full path may grow past the system's
// path length limit. A depth of 3 gives d/d/d/f under folder. An existing "d" or "f" makes it
// return false, and folders made before a failure stay.
bool make_deep_tree(const fs::path& folder, std::size_t depth) {
    int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; at >= 0 && i < depth; ++i) {
        const int next = ::mkdirat(at, "d", 0755) == 0
                             ? ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : -1;
        ::close(at);
        // A failed step leaves -1 here, which ends the loop with nothing left open.
        at = next;
    }
    if (at < 0) return false;
    const int file = ::openat(at, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ::close(at);
    if (file < 0) return false;
    const bool written = ::write(file, "deep", 4) == 4;
    return ::close(file) == 0 && written;
}

// Works only from inside the body of on_small_disk, since other threads' namespaces lack the
// mount. The flags are repeated because a remount would otherwise drop them.
bool resize_small_disk(const fs::path& folder, std::uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                   options.c_str()) == 0;
}

AddressSpaceLimit::AddressSpaceLimit(unsigned long long headroom) {
    // The first field of statm: the pages mapped now.
    unsigned long long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    if (pages == 0) throw std::runtime_error("cannot read /proc/self/statm");
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    old_cur_ = limit.rlim_cur;
    // The limit counts all mapped address space, so headroom is added to what is in use: 50,000
    // pages of 4,096 bytes are 204,800,000 bytes, plus headroom. Mappings beyond that fail.
    limit.rlim_cur = pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) + headroom;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) throw std::runtime_error("setrlimit");
}

AddressSpaceLimit::~AddressSpaceLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = old_cur_;
    ::setrlimit(RLIMIT_AS, &limit);
}

}  // namespace zel_test
