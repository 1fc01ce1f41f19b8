#include "net/session_store.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "net/wire.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "token.json";

}  // namespace

fs::path token_path(const fs::path& config_dir) {
    return config_dir / kFileName;
}

std::optional<Saved> load_token(const fs::path& config_dir) {
    const fs::path path = token_path(config_dir);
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

void save_token(const fs::path& config_dir, const Saved& saved) {
    const std::string text = encode_session(saved);
    platform::create_private_folders(config_dir);
    // Into a fresh owner-only file renamed over the old one: a failed write keeps the previous
    // session, and a replaced file loses any wider mode.
    (void)platform::replace_private_file(token_path(config_dir), text);
}

void clear_token(const fs::path& config_dir) {
    std::error_code ec;
    fs::remove(token_path(config_dir), ec);
}

}  // namespace zel_launcher::net
