// Linux side of the platform layer.

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

extern char** environ;

namespace zel_launcher::platform {

namespace {

namespace fs = std::filesystem;

// An XDG variable when it holds an absolute path, else $HOME/<fallback> when HOME does.
std::optional<fs::path> xdg_dir(const char* variable, const char* fallback) {
    const auto test_root = user_folder_root_for_tests();
    if (test_root && test_root->empty()) return std::nullopt;
    if (const char* v = std::getenv(variable); v && v[0] == '/') return fs::path(v);
    if (test_root) return *test_root / fallback;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return fs::path(home) / fallback;
    return std::nullopt;
}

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

std::optional<fs::path> fontconfig_match(const char* pattern_text) {
    if (!FcInit()) return std::nullopt;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text));
    if (!pattern) return std::nullopt;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::optional<fs::path> path;
    if (match) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            path = fs::path(reinterpret_cast<const char*>(file));
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
}

}  // namespace

std::optional<fs::path> config_dir() {
    auto dir = xdg_dir("XDG_CONFIG_HOME", ".config");
    if (!dir) return std::nullopt;
    return *dir / "zel";
}

std::optional<fs::path> data_dir() {
    auto dir = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!dir) return std::nullopt;
    return *dir / "zel";
}

std::string os_error_text(int code, const fs::path&) {
    char buf[256];
    // GNU strerror_r returns the message, possibly not in buf.
    const char* msg = ::strerror_r(code, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::vector<std::string> command_line(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
}

void attach_console() {}

fs::path path_from_utf8(std::string_view utf8) {
    return fs::path(std::string(utf8));
}

void write_output(std::FILE* stream, std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

std::string path_to_utf8(const fs::path& path) {
    return path.string();
}

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (c1 < lo || c1 > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            const auto ck = static_cast<unsigned char>(s[i + k]);
            if (ck < 0x80 || ck > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

// The most one write call is given.
constexpr std::size_t kWriteMax = std::size_t{1} << 30;

bool write_all(int fd, const std::uint8_t* p, std::size_t n, std::size_t piece,
               const std::function<void(std::size_t)>& written, int& error) {
    const std::uint8_t* const start = p;
    while (n > 0) {
        // Large writes; the kernel caps one call at about 2 GiB anyway.
        const ssize_t done = ::write(fd, p, std::min({n, piece, kWriteMax}));
        if (done < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
        if (written) written(static_cast<std::size_t>(p - start));
    }
    return true;
}

}  // namespace

std::optional<std::string> environment_utf8(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::expected<void, std::string> write_file(const fs::path& path,
                                            std::span<const std::uint8_t> data,
                                            std::size_t piece,
                                            const std::function<void(std::size_t)>& written) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    int error = 0;
    if (!write_all(fd, data.data(), data.size(), std::max<std::size_t>(piece, 1), written,
                   error)) {
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<OutFile, std::string> OutFile::create(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return OutFile(fd);
}

OutFile::~OutFile() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
}

std::expected<void, std::string> OutFile::write(std::span<const std::uint8_t> data) {
    int error = EBADF;
    if (native_ < 0 ||
        !write_all(static_cast<int>(native_), data.data(), data.size(), kWriteMax, {}, error))
        return std::unexpected(os_error_text(error));
    return {};
}

std::expected<void, std::string> OutFile::close() {
    const int fd = static_cast<int>(native_);
    native_ = -1;
    if (fd < 0) return std::unexpected(os_error_text(EBADF));
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<void, std::string> replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<bool, std::string> create_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    return std::unexpected(os_error_text(error));
}

std::expected<void, std::string> create_folders(const fs::path& folder) {
    struct stat st {};
    if (folder.empty() || (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return {};
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder)
        if (auto up = create_folders(parent); !up) return up;
    if (auto made = create_folder(folder); !made) return std::unexpected(std::move(made.error()));
    return {};
}

void create_private_folders(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return;
    const fs::path parent = folder.parent_path();
    if (parent != folder) create_private_folders(parent);
    ::mkdir(folder.c_str(), 0700);
}

bool owner_only(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool replace_private_file(const fs::path& path, std::string_view text) {
    std::random_device random;
    std::ostringstream name;
    name << '.' << path.filename().string() << '.' << std::hex << random() << random() << ".tmp";
    const fs::path temp = path.parent_path() / name.str();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open is masked by the umask; make sure it is exactly owner-only.
    int error = 0;
    bool ok = ::fchmod(fd, 0600) == 0 &&
              write_all(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                        text.size() + 1, {}, error) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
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

void open_in_file_manager(const fs::path& folder) { start_unwaited("xdg-open", folder.string()); }

void open_url(const std::string& url) { start_unwaited("xdg-open", url); }

std::optional<fs::path> segoe_ui_font() {
    std::error_code ec;
    for (const char* candidate : {"/usr/share/fonts/truetype/segoeui/segoeui.ttf",
                                  "/usr/share/fonts/truetype/msttcorefonts/segoeui.ttf",
                                  "/usr/local/share/fonts/segoeui.ttf"}) {
        if (fs::is_regular_file(candidate, ec)) return fs::path(candidate);
    }
    // fontconfig falls back to some other face when Segoe UI is absent; take only a real match.
    auto match = fontconfig_match("Segoe UI:style=Regular");
    if (match && match->filename().string().starts_with("segoeui")) return match;
    return std::nullopt;
}

// Where fontconfig knows no face at all the window draws with the face built into it.
std::optional<fs::path> cyrillic_sans_font(std::u32string_view) {
    return fontconfig_match("sans-serif:lang=ru:style=Book");
}

std::vector<FontFace> fallback_fonts_for(std::u32string_view missing) {
    std::vector<FontFace> faces;
    if (missing.empty() || !FcInit()) return faces;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ru"));
    if (!pattern) return faces;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    // Every installed face, closest to the launcher's own sans face first; trimmed to those
    // that add characters the ones before them lack.
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!sorted) return faces;

    std::u32string left(missing);
    for (int i = 0; i < sorted->nfont && !left.empty(); ++i) {
        FcPattern* font = sorted->fonts[i];
        FcBool outline = FcFalse;
        FcCharSet* charset = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        // Bitmap faces come in fixed sizes only; the atlas bakes any size.
        if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) continue;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        std::u32string still;
        for (char32_t c : left)
            if (!FcCharSetHasChar(charset, c)) still.push_back(c);
        if (still.size() == left.size()) continue;
        faces.push_back({fs::path(reinterpret_cast<const char*>(file)), index});
        left = std::move(still);
    }
    FcFontSetDestroy(sorted);
    return faces;
}

namespace {

// The page-aligned inside of [p, p + n), as (first, length); length 0 when no whole page fits.
std::pair<std::uintptr_t, std::size_t> whole_pages(void* p, std::size_t n) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + n) & ~(page - 1);
    return {first, last > first ? last - first : 0};
}

// n rounded up to whole pages (n is far below SIZE_MAX where this is called).
std::size_t page_round(std::size_t n) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

void advise_huge(void* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
    ::madvise(p, n, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace

void* allocate_pages(std::size_t n) {
    if (n == 0 || n > SIZE_MAX - 2 * kHugePage) return nullptr;
    // Map one huge page more than asked and trim both ends, so the block starts on a huge-page
    // boundary: the system only backs whole, aligned 2 MiB stretches with huge pages.
    const std::size_t length = page_round(n);
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin) ::munmap(raw, aligned - begin);
    const std::uintptr_t end = begin + length + kHugePage;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    advise_huge(reinterpret_cast<void*>(aligned), length);
    return reinterpret_cast<void*>(aligned);
}

void* resize_pages(void* p, std::size_t old_size, std::size_t n) {
    if (n == 0 || n > SIZE_MAX - 2 * kHugePage) return nullptr;
    const std::size_t length = page_round(n);
    void* moved = ::mremap(p, page_round(old_size), length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    advise_huge(moved, length);
    return moved;
}

void free_pages(void* p, std::size_t n) {
    if (p == nullptr) return;
    ::munmap(p, page_round(n));
}

std::size_t discard_pages(void* p, std::size_t n) {
    auto [first, length] = whole_pages(p, n);
    if (length == 0 || ::madvise(reinterpret_cast<void*>(first), length, MADV_DONTNEED) != 0)
        return 0;
    return length;
}

}  // namespace zel_launcher::platform
