#include "net/session_store.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include "net/wire.hpp"
#include "platform/platform.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "token.json";

// Creates folder and its missing parents; the ones we create are the user's alone.
void create_private_dirs(const fs::path& folder) {
#ifdef _WIN32
    std::error_code ec;
    fs::create_directories(folder, ec);
#else
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) create_private_dirs(parent);
    ::mkdir(folder.c_str(), 0700);
#endif
}

std::string temp_name() {
    std::random_device rd;
    std::ostringstream s;
    s << '.' << kFileName << '.' << std::hex << rd() << rd() << ".tmp";
    return s.str();
}

#ifndef _WIN32
bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}
#endif

// Writes text to path whole: into a fresh owner-only file beside it, then renamed over it, so
// a failed write leaves the previous file as it was and a replaced file loses any wider mode.
void write_private_atomically(const fs::path& path, const std::string& text) {
    const fs::path temp = path.parent_path() / temp_name();
#ifdef _WIN32
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            return;
        }
    }
#else
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The mode given to open is masked by the umask; make sure it is exactly owner-only.
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return;
    }
#endif
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) fs::remove(temp, ec);
}

}  // namespace

fs::path token_path() {
    const auto dir = platform::config_dir();
    if (!dir) platform::fatal("no home dir");
    create_private_dirs(*dir);
    return *dir / kFileName;
}

std::optional<Saved> load_token() {
    const fs::path path = token_path();
    // Only a plain file: a pipe or device put there would block the start for good.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return parse_session(content.str());
}

void save_token(const Saved& saved) {
    const std::string text = encode_session(saved);
    write_private_atomically(token_path(), text);
}

void clear_token() {
    std::error_code ec;
    fs::remove(token_path(), ec);
}

}  // namespace zel_launcher::net
