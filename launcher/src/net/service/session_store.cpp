#include "net/service/session_store.hpp"

#include <string>

#include "net/service/wire.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "token.json";
// Far above any session this program writes (a few hundred bytes); a larger file is not one.
constexpr std::size_t kLargestSession = 1024 * 1024;

}  // namespace

fs::path token_path(const fs::path& config_dir) {
    return config_dir / kFileName;
}

std::optional<Saved> load_token(const fs::path& config_dir) {
    const fs::path path = token_path(config_dir);
    // Only a plain file: a pipe or device put there would block the start for good.
    auto content = platform::read_small_file(path, kLargestSession);
    if (!content) return std::nullopt;
    return parse_session(*content);
}

void save_token(const fs::path& config_dir, const Saved& saved) {
    const std::string text = encode_session(saved);
    platform::create_private_folders(config_dir);
    // Into a fresh owner-only file renamed over the old one: a failed write keeps the previous
    // session, and a replaced file loses any wider mode.
    (void)platform::replace_private_file(token_path(config_dir), text);
}

void clear_token(const fs::path& config_dir) {
    (void)platform::remove_file(token_path(config_dir));
}

}  // namespace zel_launcher::net
