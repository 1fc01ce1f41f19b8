// Windows: writing, moving and creating files and folders.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#include "platform/platform.hpp"
#include "platform/windows_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;
using namespace detail;

namespace detail {

bool write_all(HANDLE file, const std::uint8_t* p, std::size_t n, std::size_t piece,
               const std::function<void(std::size_t)>& written, DWORD& error) {
    const std::uint8_t* const start = p;
    while (n > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min({n, piece, kWriteMax}));
        DWORD done = 0;
        if (!WriteFile(file, p, chunk, &done, nullptr)) {
            error = GetLastError();
            return false;
        }
        p += done;
        n -= done;
        if (written) written(static_cast<std::size_t>(p - start));
    }
    return true;
}

// Moves from over to; 0 when done, else the system's error. A scanner that opens a file just
// written may hold it for a moment: a sharing violation is tried again for about half a second.
DWORD move_replacing(const fs::path& from, const fs::path& to, DWORD flags) {
    DWORD error = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | flags)) return 0;
        error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) break;
        Sleep(10 * (attempt + 1));
    }
    return error;
}

}  // namespace detail

std::expected<void, std::string> write_file(const fs::path& path,
                                            std::span<const std::uint8_t> data,
                                            std::size_t piece,
                                            const std::function<void(std::size_t)>& written) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    DWORD error = 0;
    const bool ok = write_all(file, data.data(), data.size(), std::max<std::size_t>(piece, 1),
                              written, error);
    CloseHandle(file);
    if (!ok) return std::unexpected(os_error_text(static_cast<int>(error)));
    return {};
}

std::expected<OutFile, std::string> OutFile::create(const fs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    return OutFile(reinterpret_cast<std::intptr_t>(file));
}

OutFile::~OutFile() {
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

std::expected<void, std::string> OutFile::write(std::span<const std::uint8_t> data) {
    DWORD error = ERROR_INVALID_HANDLE;
    if (native_ == -1 || !write_all(reinterpret_cast<HANDLE>(native_), data.data(), data.size(),
                                    kWriteMax, {}, error))
        return std::unexpected(os_error_text(static_cast<int>(error)));
    return {};
}

std::expected<void, std::string> OutFile::close() {
    const HANDLE file = reinterpret_cast<HANDLE>(native_);
    native_ = -1;
    if (file == reinterpret_cast<HANDLE>(std::intptr_t{-1}) || !CloseHandle(file))
        return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    return {};
}

std::expected<void, std::string> replace_file(const fs::path& from, const fs::path& to) {
    if (const DWORD error = move_replacing(from, to, 0); error != 0)
        return std::unexpected(os_error_text(static_cast<int>(error)));
    return {};
}
std::expected<bool, std::string> create_folder(const fs::path& folder) {
    if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return std::unexpected(os_error_text(static_cast<int>(error)));
}

std::expected<void, std::string> create_folders(const fs::path& folder) {
    const DWORD attributes = folder.empty() ? 0 : GetFileAttributesW(folder.c_str());
    if (folder.empty() ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)))
        return {};
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder)
        if (auto up = create_folders(parent); !up) return up;
    if (auto made = create_folder(folder); !made) return std::unexpected(std::move(made.error()));
    return {};
}

}  // namespace zel_launcher::platform
