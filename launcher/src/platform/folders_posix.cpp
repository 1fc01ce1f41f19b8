// Linux: the per-user folders of the application.

#include <cstdlib>

#include "platform/platform.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;

namespace {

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

}  // namespace zel_launcher::platform
