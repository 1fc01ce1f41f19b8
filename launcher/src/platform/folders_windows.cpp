// Windows: the per-user folders of the application.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/platform.hpp"
#include "platform/windows_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;
using namespace detail;

namespace detail {

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::optional<fs::path> result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw)
        result = fs::path(raw);
    CoTaskMemFree(raw);
    return result;
}

}  // namespace detail

namespace {

// The lookup needs both the roaming and the local folder, as the per-user folder lookup does.
std::optional<fs::path> project_dir() {
    if (auto test_root = user_folder_root_for_tests()) {
        if (test_root->empty()) return std::nullopt;
        return *test_root / "zel" / "zel";
    }
    auto roaming = known_folder(FOLDERID_RoamingAppData);
    auto local = known_folder(FOLDERID_LocalAppData);
    if (!roaming || !local) return std::nullopt;
    return *roaming / "zel" / "zel";
}

}  // namespace

std::optional<fs::path> config_dir() {
    auto dir = project_dir();
    if (!dir) return std::nullopt;
    return *dir / "config";
}

std::optional<fs::path> data_dir() {
    auto dir = project_dir();
    if (!dir) return std::nullopt;
    return *dir / "data";
}

}  // namespace zel_launcher::platform
