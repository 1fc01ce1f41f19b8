#pragma once
// Small helpers shared by the test suites: temporary folders, environment overrides, a real
// HTTP server on 127.0.0.1, archives, and running a program to completion.

#include <httplib.h>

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
#include "net/folders.hpp"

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

// Points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME at a temporary folder, so the session file
// and the products folder of a test never touch the real ones.
class IsolatedHome {
public:
    IsolatedHome();
    fs::path root() const { return dir_.path(); }
    fs::path config_dir() const { return dir_.path() / "config" / "zel"; }
    fs::path apps_dir() const { return dir_.path() / "data" / "zel" / "apps"; }
    zel_launcher::net::Folders folders() const { return {config_dir(), apps_dir()}; }

private:
    TempDir dir_;
    ScopedEnv home_, config_, data_;
};

// The products folder as the lookup finds it now (inside an IsolatedHome, its folder).
inline fs::path apps() {
    return zel_launcher::net::folders_or_stop().apps;
}

// A real HTTP server on 127.0.0.1 with a free port, serving the routes that setup adds.
class LoopbackServer {
public:
    explicit LoopbackServer(const std::function<void(httplib::Server&)>& setup);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    int port() const { return port_; }
    std::string base() const;  // "http://127.0.0.1:<port>"

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 on which nothing listens.
int unused_port();

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& data);

// The archive of these entries, as the project's ZIP writer builds it; an archive the writer
// refuses throws, with the writer's reason, and so fails the test.
std::string zip_of(const std::vector<zel_tools::ZipEntry>& entries,
                   const zel_tools::ZipOptions& options = {});

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};
// Runs a program with extra environment variables (nullopt removes one) and waits for it.
RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env = {});

// A program running in the background for the length of a test (the dev service, say): its
// first output line is read at start, and it is ended with SIGTERM at the end.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    const std::string& first_line() const { return first_line_; }

private:
    int pid_ = -1;
    int out_ = -1;
    std::string first_line_;
};

// Lets no file of this process grow past `bytes` while it lives: writes beyond fail with
// EFBIG instead of raising SIGXFSZ. Stands in for a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long old_cur_ = 0;
    void (*old_handler_)(int) = nullptr;
};

// Lets this process map at most `headroom` bytes more than it has mapped now, while it lives:
// larger allocations fail as they would on a machine without the memory. POSIX only.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(unsigned long long headroom);
    ~AddressSpaceLimit();
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    unsigned long long old_cur_ = 0;
};

// Polls until pred holds or about timeout_ms passed; returns pred's last value.
bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000);

}  // namespace zel_test
