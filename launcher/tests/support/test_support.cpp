// The helpers that are the same on every system; the process, environment and socket helpers
// are in test_support_posix.cpp and test_support_windows.cpp.

#include "support/test_support.hpp"

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/sockets.hpp"

namespace zel_test {

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / ("zel-test-" + std::to_string(rd()));
        std::error_code ec;
        // create_directory returns false for a folder that already exists, so only one made by
        // this very call is taken; otherwise another random name is tried.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The rights are added before the iterator steps into the folder. Links are left out
        // because permissions follows them and would change a target outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

// previous_ is read before the body sets the override, so the destructor can put back what was
// there, an outer IsolatedHome's folder included.
IsolatedHome::IsolatedHome()
    : root_(dir_.path() / path_of("профиль")),
      previous_(zel_launcher::platform::user_folder_root_for_tests()) {
    fs::create_directory(root_);
    zel_launcher::platform::set_user_folder_root_for_tests(root_);
    // Programs the test starts look the folders up themselves.
    env_.push_back(std::make_unique<ScopedEnv>("HOME", utf8(root_)));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", utf8(root_ / "config")));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", utf8(root_ / "data")));
}

// The override goes first; the members follow in reverse order, so the environment is restored
// before dir_ removes the folder.
IsolatedHome::~IsolatedHome() {
    zel_launcher::platform::set_user_folder_root_for_tests(previous_);
}

int unused_port() {
    int port = 0;
    const Socket s = listen_on_loopback(port);
    if (s == kNoSocket) throw std::runtime_error("cannot bind a loopback port");
    close_socket(s);  // nothing listens there afterwards
    return port;
}

// The pattern "{1} of {2}, {1}" becomes ([\s\S]*) of ([\s\S]*), (?:\1), which matches "a of b, a"
// but not "a of b, c". The whole text has to match, and a hole may be empty or span lines.
bool is_filled(std::string_view pattern, std::string_view text) {
    // The pattern as a regular expression: its text to the letter, a hole as a group the first
    // time and as a reference to that group after.
    std::string expression;
    std::map<std::string, int> groups;
    const std::regex hole(R"(\{[1-9][0-9]*\})");
    // A named copy, because the regex iterator and its matches point into the string they search.
    const std::string source(pattern);
    auto literal = [&](std::string_view part) {
        for (const char c : part) {
            if (std::string_view(R"(\^$.|?*+()[]{}/)").find(c) != std::string_view::npos)
                expression += '\\';
            expression += c;
        }
    };
    std::size_t at = 0;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), hole);
         it != std::sregex_iterator(); ++it) {
        literal(std::string_view(source).substr(at, it->position() - at));
        // Groups are numbered by first appearance, not by the number in the hole: in "{2} {1}" the
        // hole {2} is group 1. For a repeated hole emplace adds nothing and returns the group it
        // already has. The (?:...) around a reference keeps a digit that follows it in the text
        // from being read as part of the group number.
        const auto [group, first] = groups.emplace(it->str(), static_cast<int>(groups.size()) + 1);
        expression +=
            first ? std::string(R"(([\s\S]*))") : "(?:\\" + std::to_string(group->second) + ")";
        at = it->position() + it->length();
    }
    literal(std::string_view(source).substr(at));
    return std::regex_match(std::string(text), std::regex(expression));
}

std::string read_file(const fs::path& path) {
    // Binary, so that line ends reach the test unchanged on Windows too.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + utf8(path));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + utf8(path));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string zip_of(const std::vector<zel_tools::ZipEntry>& entries,
                   const zel_tools::ZipOptions& options) {
    auto archive = zel_tools::make_zip(entries, options);
    if (!archive) throw std::runtime_error("zip writer: " + archive.error());
    return std::move(*archive);
}

std::string test_product() {
    // Read from disk on the first call only; later calls return copies of the same bytes.
    static const std::string bytes = read_file(path_of(ZEL_TEST_PRODUCT_EXE));
    return bytes;
}

// f runs on a plain thread, so an exception that leaves it ends the whole test process.
bool ends_in_time(const std::function<void()>& f, const std::vector<fs::path>& pipes, int seconds) {
    std::atomic<bool> done = false;
    std::thread run([&] {
        f();
        done = true;
    });
    const bool in_time = wait_until([&] { return done.load(); }, seconds * 1000);
    if (!in_time) detail::unblock_pipes(pipes, done);
    // Joined in both cases, since the thread uses f and done by reference. An f that ends only
    // after the rescue still gives false.
    run.join();
    return in_time;
}

// Only the sleeps count towards the timeout, not the time pred takes. With 25 ms it sleeps three
// times and calls pred up to four times; with 0 it calls pred once.
bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

}  // namespace zel_test
