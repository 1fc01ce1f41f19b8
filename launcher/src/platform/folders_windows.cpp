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

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id, DWORD flags) {
    PWSTR raw = nullptr;
    std::optional<fs::path> result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, flags, nullptr, &raw)) && raw) result = fs::path(raw);
    CoTaskMemFree(raw);
    return result;
}

fs::path extended_path(const fs::path& path) {
    const std::wstring& text = path.native();
    if (text.starts_with(L"\\\\?\\")) return path;
    if (text.size() >= 3 && text[1] == L':' && text[2] == L'\\') return fs::path(L"\\\\?\\" + text);
    if (text.starts_with(L"\\\\") && text.size() > 2 && text[2] != L'.' && text[2] != L'?')
        return fs::path(L"\\\\?\\UNC\\" + text.substr(2));
    return path;
}

fs::path extended_full_path(const fs::path& path) {
    // Asked for its length first; a path may be longer than MAX_PATH.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return extended_path(path);
    std::wstring full(needed, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (n == 0 || n >= needed) return extended_path(path);
    full.resize(n);
    return extended_path(fs::path(full));
}

fs::path plain_path(const fs::path& path, std::size_t limit) {
    const std::wstring& text = path.native();
    std::wstring plain;
    if (text.starts_with(L"\\\\?\\UNC\\"))
        plain = L"\\\\" + text.substr(8);
    else if (text.starts_with(L"\\\\?\\"))
        plain = text.substr(4);
    else
        return path;
    return plain.size() < limit ? fs::path(plain) : path;
}

}  // namespace detail

namespace {

// The lookup needs both the roaming and the local folder, as the per-user folder lookup does.
std::optional<fs::path> project_dir() {
    if (auto test_root = user_folder_root_for_tests()) {
        if (test_root->empty()) return std::nullopt;
        return *test_root / "zel" / "zel";
    }
    // The system makes a missing folder of the profile (one removed by a cleaner, say) with the
    // access list the profile gives it.
    auto roaming = known_folder(FOLDERID_RoamingAppData, KF_FLAG_CREATE);
    auto local = known_folder(FOLDERID_LocalAppData, KF_FLAG_CREATE);
    if (!roaming || !local) return std::nullopt;
    // Every path below is joined from plain relative names, so the extended form holds for all
    // of them: entries deeper than MAX_PATH unpack without the system's long-path switch. The
    // program hands them to the Win32 file calls alone (see file_status), never to the C
    // runtime, whose stat in msvcrt.dll refuses that form. The form takes the path literally,
    // so the folder is made complete and clean first (a profile set up with "/" or "..").
    return extended_full_path(*roaming / "zel" / "zel");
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
