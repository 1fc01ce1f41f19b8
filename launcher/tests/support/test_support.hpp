#pragma once
// Small helpers shared by the test suites: temporary folders, environment overrides, archives,
// and running a program to completion. The HTTP server is in loopback_server.hpp, so that a
// suite below the service links no HTTP library.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <ostream>
#include <vector>

#include "zip_writer/zip_writer.hpp"

#include "net/core/error.hpp"
#include "net/core/folders.hpp"
#include "platform/disk.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {
// Tests hold what the user reads against an expected text; the program itself never compares
// texts, it decides on kinds.
inline bool operator==(const Error& e, std::string_view text) {
    return e.text == text;
}
// Failed expectations show the error's text and kind.
inline std::ostream& operator<<(std::ostream& os, const Error& e) {
    return os << "Error(" << static_cast<int>(e.kind) << ", \"" << e.text << "\")";
}
inline void PrintTo(const Error& e, std::ostream* os) {
    *os << e;
}
}  // namespace zel_launcher::net

namespace zel_test {

namespace fs = std::filesystem;

// For the few cases that only one system can stage; they skip with the reason on the other.
#ifdef _WIN32
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

// A fresh folder under the system's temporary folder, removed with its content at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Sets (or, with nullopt, removes) an environment variable and restores it at the end.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Makes the disk look this small to the launcher (its free-space query) until the end of the
// scope.
class ScopedFreeSpace {
  public:
    explicit ScopedFreeSpace(std::uint64_t bytes) {
        zel_launcher::platform::testing::limit_free_space(bytes);
    }
    ~ScopedFreeSpace() { zel_launcher::platform::testing::limit_free_space(std::nullopt); }
    ScopedFreeSpace(const ScopedFreeSpace&) = delete;
    ScopedFreeSpace& operator=(const ScopedFreeSpace&) = delete;
};

// Points the per-user folder lookup at a temporary folder whose name is Cyrillic (a profile
// named in the user's language), so the session file and the products folder of a test never
// touch the real ones: through the platform's test override, and on Linux also through HOME,
// XDG_CONFIG_HOME and XDG_DATA_HOME, which programs the test starts inherit.
class IsolatedHome {
  public:
    IsolatedHome();
    ~IsolatedHome();
    IsolatedHome(const IsolatedHome&) = delete;
    IsolatedHome& operator=(const IsolatedHome&) = delete;
    fs::path root() const { return root_; }
    // Where the lookup puts the configuration and the products folder below root(): Linux
    // config/zel and data/zel/apps, Windows zel/zel/config and zel/zel/data/apps.
    fs::path config_dir() const;
    fs::path apps_dir() const;
    zel_launcher::net::Folders folders() const { return {config_dir(), apps_dir()}; }

  private:
    TempDir dir_;
    fs::path root_;
    std::optional<fs::path> previous_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Lets the programs a test starts (the launcher's smoke run) find their per-user folders in
// home as well. Linux: the environment that IsolatedHome sets already does. Windows: the user's
// roaming folder is pointed at home.root() in the registry while this lives, which is done only
// under wine (the tests' own prefix), never to a real user's profile; elsewhere supported is
// false and the constructor does nothing. Test processes that run at the same time take turns.
class ChildHome {
  public:
    static bool supported();
    explicit ChildHome(const IsolatedHome& home);
    ~ChildHome();
    ChildHome(const ChildHome&) = delete;
    ChildHome& operator=(const ChildHome&) = delete;

  private:
    void release();
    std::optional<std::wstring> previous_;  // the registry value it replaced (Windows)
    bool changed_ = false;
    std::intptr_t lock_ = 0;  // held while it lives: test processes take turns (Windows)
};

// The products folder as the lookup finds it now (inside an IsolatedHome, its folder).
inline fs::path apps() {
    return zel_launcher::net::folders_or_stop().apps;
}

// A port on 127.0.0.1 on which nothing listens.
int unused_port();

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& data);

// Whether `text` is the user text `pattern` with each of its holes filled by some value, the
// same hole by the same value: for a sentence with a value a test cannot know (the system's
// reason, what a disk has free).
bool is_filled(std::string_view pattern, std::string_view text);

// Paths as the launcher shows and takes them: UTF-8 text.
inline std::string utf8(const fs::path& path) {
    return zel_launcher::platform::path_to_utf8(path);
}
inline fs::path path_of(std::string_view utf8) {
    return zel_launcher::platform::path_from_utf8(utf8);
}
// With / between the parts on every system.
inline std::string generic_utf8(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// The path by which a program of the build machine reaches path: the same path, except for a
// Windows test under wine, where the host's dev service needs the Unix name of the file.
std::string host_path(const fs::path& path);

// The system's texts for the failures the tests provoke, as the platform renders them:
// os_text(os_code::not_found) is "No such file or directory (os error 2)" on Linux.
namespace os_code {
extern const int not_found;        // a missing file
extern const int no_such_folder;   // a file written into a folder that does not exist
extern const int is_a_directory;   // a file written where a folder is
extern const int not_a_directory;  // a folder needed where a file is
extern const int bad_executable;   // a file started that is no program of this system
extern const int already_exists;   // a folder made where a file is
}  // namespace os_code
inline std::string os_text(int code, const fs::path& subject = {}) {
    return zel_launcher::platform::os_error_text(code, subject);
}

// A small program built for the target system that the tests install and start as a product.
// Started without arguments it reads steps.txt in its working folder, one step a line, and
// does them in order; without that file it does nothing and ends with status 0. Steps (names
// are relative to the working folder):
//   where FILE      writes the working folder (UTF-8) and a line end into FILE
//   args FILE       writes how many arguments it was given and a line end into FILE
//   print TEXT      writes TEXT and a line end to standard output
//   touch FILE      creates FILE (empty)
//   wait FILE MS    waits until FILE exists, at most MS milliseconds
//   exit N          ends with status N
//   start S; S...   starts this program again with the steps S as its arguments, in the same
//                   working folder, and goes on without waiting for it (a starter)
//   start-apart S; S...  the same, but the program started leaves the product's tree on
//                   purpose: it breaks away from the job (Windows), or runs in a session of
//                   its own (Linux)
//   kill-parent     ends the process that started it at once (Linux; nothing on Windows,
//                   where that is the launcher itself)
// Arguments, when given, are steps in place of the file.
std::string test_product();                  // the program's bytes
extern const char* const kExecutableSuffix;  // "" on Linux, ".exe" on Windows
inline std::string executable_name(const std::string& stem) {
    return stem + kExecutableSuffix;
}

// Runs f with the file-creation mask open (umask 0 on Linux; Windows has none), to show that
// modes the program sets do not depend on the mask.
void with_open_umask(const std::function<void()>& f);

// A named pipe (FIFO) at path; false where the system has none that lives in a folder.
bool make_fifo(const fs::path& path);

// Runs f on a thread of its own and waits at most `seconds` for it to end: a guard for code
// that must never open the named pipes at `pipes`. Should f block on one of them all the same,
// they are opened from the other end and drained until f ends, so that the test fails instead
// of hanging. True when f ended in time.
bool ends_in_time(const std::function<void()>& f, const std::vector<fs::path>& pipes,
                  int seconds = 60);
namespace detail {
// Opens the pipes from both ends and drains them until `done` (ends_in_time's rescue); nothing
// where the system has no such pipes.
void unblock_pipes(const std::vector<fs::path>& pipes, const std::atomic<bool>& done);
}  // namespace detail

// A symbolic link at link to target; false where the system does not let the test make one.
bool make_symlink(const fs::path& target, const fs::path& link);

// Runs body on a thread of its own that the file modes bind as they bind a user: root's rights
// to pass by them are dropped for that thread alone (Linux). Windows: body runs as it is, the
// read-only attribute binds everyone.
void with_file_modes_binding(const std::function<void()>& body);

// Makes `depth` folders, one inside the other, below folder, with a file in the deepest:
// through the folders' descriptors (Linux) or extended-length paths (Windows), past the
// system's path limit. False, and nothing left, when the system refuses (wine keeps the host's
// path limit).
bool make_deep_tree(const fs::path& folder, std::size_t depth);

// The archive of these entries, as the project's ZIP writer builds it; an archive the writer
// refuses throws, with the writer's reason, and so fails the test.
std::string zip_of(const std::vector<zel_tools::ZipEntry>& entries,
                   const zel_tools::ZipOptions& options = {});

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};
// Runs a program with extra environment variables (nullopt removes one) and waits for it. Line
// ends in its output read "\n" on every system.
RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env = {});

// A program running in the background for the length of a test (the dev service, say): its
// first output line is read at start, and it is ended at the end (SIGTERM on Linux).
class BackgroundProcess {
  public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    const std::string& first_line() const { return first_line_; }

  private:
    std::intptr_t process_ = -1;       // pid on Linux, process handle on Windows
    std::intptr_t out_ = -1;           // the read end of its output
    std::unique_ptr<TempDir> marker_;  // Windows: a host program runs while a file in it exists
    std::string first_line_;
};

// Lets no file of this process grow past `bytes` while it lives: writes beyond fail with
// EFBIG instead of raising SIGXFSZ. Stands in for a full disk. Linux only: Windows has no
// per-process limit on file sizes, and there the constructor throws.
class FileSizeLimit {
  public:
    static const bool supported;
    static constexpr const char* kUnsupported =
        "the system has no per-process file size limit to stand in for a full disk";
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    unsigned long long old_cur_ = 0;
    void (*old_handler_)(int) = nullptr;
};

// Runs body on a thread of its own with a folder on a fresh file system of `bytes` (tmpfs),
// which only that thread and the threads it starts see, and which goes with the thread however
// the test ends: a real small disk. Linux with the right to mount (root); elsewhere body is not
// run and the reason comes back (nullopt: it ran).
std::optional<std::string> on_small_disk(std::uint64_t bytes,
                                         const std::function<void(const fs::path&)>& body);
// From within body: the small disk at folder grows (or shrinks) to `bytes`, as when the user
// frees space. False when the system refuses.
bool resize_small_disk(const fs::path& folder, std::uint64_t bytes);

// Lets this process map at most `headroom` bytes more than it has mapped now, while it lives:
// larger allocations fail as they would on a machine without the memory.
class AddressSpaceLimit {
  public:
    static const bool supported;
    static constexpr const char* kUnsupported = "the system has no per-process address space limit";
    explicit AddressSpaceLimit(unsigned long long headroom);
    ~AddressSpaceLimit();
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  private:
    unsigned long long old_cur_ = 0;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
// Skips a test that needs an AddressSpaceLimit where it cannot hold: on a system without one,
// and under the sanitizers, which keep their shadow memory in the address space it limits.
#define ZEL_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT()                                                   \
    do {                                                                                         \
        if (::zel_test::kSanitized)                                                              \
            GTEST_SKIP() << "the sanitizers keep their shadow memory in the address space this " \
                            "limits";                                                            \
        if (!::zel_test::AddressSpaceLimit::supported)                                           \
            GTEST_SKIP() << ::zel_test::AddressSpaceLimit::kUnsupported;                         \
    } while (false)

// Polls until pred holds or about timeout_ms passed; returns pred's last value.
bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000);

}  // namespace zel_test
