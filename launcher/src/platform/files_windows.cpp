// Windows: writing, moving and creating files and folders.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>

#include "platform/platform.hpp"
#include "platform/tree.hpp"
#include "platform/windows_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;
using namespace detail;

namespace detail {

// Returns true only when all n bytes are written; error is set on failure alone. written is told
// the total so far: 10 bytes in pieces of 4 report 4, 8 and 10. An empty write succeeds without a
// call to either.
bool write_all(HANDLE file, const std::uint8_t* p, std::size_t n, std::size_t piece,
               const std::function<void(std::size_t)>& written, DWORD& error) {
    const std::uint8_t* const start = p;
    while (n > 0) {
        // The minimum is taken in size_t before narrowing, so a large n is not cut off by the cast
        // to DWORD.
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

bool held_by_another(DWORD error) {
    // Access denied is also what a file being deleted gives until its last handle closes, and
    // a mapped section keeps a file from being replaced or cut.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_USER_MAPPED_FILE;
}

DWORD HeldRetry::run(const std::function<DWORD()>& attempt,
                     const std::function<bool(DWORD)>& held) {
    DWORD pause = kHeldFirstPauseMs;
    for (;;) {
        const DWORD error = attempt();
        if (error == 0 || !held(error) || GetTickCount64() - start_ + pause > kHeldTotalMs)
            return error;
        Sleep(pause);
        pause = std::min(pause * 2, kHeldLongestPauseMs);
    }
}

DWORD move_replacing(const fs::path& from, const fs::path& to, DWORD flags) {
    // A folder where the file goes refuses it with access denied too, and for good.
    auto held = [&](DWORD error) {
        if (error != ERROR_ACCESS_DENIED) return held_by_another(error);
        const DWORD attributes = GetFileAttributesW(to.c_str());
        return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    return retry_while_held(
        [&]() -> DWORD {
            return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | flags)
                       ? 0
                       : GetLastError();
        },
        held);
}

}  // namespace detail

namespace {

// The entry at path goes as itself, a link or junction never followed (remove_entry); 0 when
// nothing stands there afterwards, else the system's error.
DWORD remove_link_or_file(const fs::path& path);

// Makes the file at path anew: created exclusively (CREATE_NEW, never through a reparse
// point), so that nothing standing at the name is ever opened or followed. Only when the name
// is taken does it go, and the creation is tried again. INVALID_HANDLE_VALUE with the system's
// error in error on failure.
HANDLE create_anew(const fs::path& path, DWORD& error) {
    bool removed = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        HANDLE file = INVALID_HANDLE_VALUE;
        // A file just removed stays until the last program that holds it (a virus scanner)
        // lets go of it; meanwhile its name refuses a new file with access denied.
        error = retry_while_held(
            [&]() -> DWORD {
                file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
                return file != INVALID_HANDLE_VALUE ? 0 : GetLastError();
            },
            [&](DWORD failure) { return removed && failure == ERROR_ACCESS_DENIED; });
        if (file != INVALID_HANDLE_VALUE) return file;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return file;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;  // gone meanwhile
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            error = ERROR_ACCESS_DENIED;  // what the system says for a file written over a folder
            return file;
        }
        if (const DWORD failure = remove_link_or_file(path); failure != 0) {
            error = failure;
            return file;
        }
        removed = true;
    }
    error = ERROR_FILE_EXISTS;
    return INVALID_HANDLE_VALUE;
}

}  // namespace

std::expected<void, std::string> write_file(const fs::path& path,
                                            std::span<const std::uint8_t> data, std::size_t piece,
                                            const std::function<void(std::size_t)>& written) {
    DWORD error = 0;
    HANDLE file = create_anew(path, error);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(os_error_text(static_cast<int>(error)));
    const bool ok =
        write_all(file, data.data(), data.size(), std::max<std::size_t>(piece, 1), written, error);
    CloseHandle(file);
    if (!ok) return std::unexpected(os_error_text(static_cast<int>(error)));
    return {};
}

std::expected<OutFile, std::string> OutFile::create_new(const fs::path& path) {
    DWORD error = 0;
    HANDLE file = create_anew(path, error);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(os_error_text(static_cast<int>(error)));
    return OutFile(reinterpret_cast<std::intptr_t>(file));
}

OutFile::~OutFile() {
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

std::expected<void, std::string> OutFile::write(std::span<const std::uint8_t> data) {
    // Stands for a file closed already, where the short circuit skips write_all and nothing else
    // would set an error.
    DWORD error = ERROR_INVALID_HANDLE;
    if (native_ == -1 || !write_all(reinterpret_cast<HANDLE>(native_), data.data(), data.size(),
                                    kWriteMax, {}, error))
        return std::unexpected(os_error_text(static_cast<int>(error)));
    return {};
}

std::expected<void, std::string> OutFile::close() {
    const HANDLE file = reinterpret_cast<HANDLE>(native_);
    // Given up before CloseHandle, so the destructor leaves the handle alone whatever the outcome;
    // its value may by then belong to something else.
    native_ = -1;
    if (file == reinterpret_cast<HANDLE>(std::intptr_t{-1}) || !CloseHandle(file))
        return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    return {};
}

// Passes no extra flags, so both paths must be on one volume; the short retries of move_replacing
// are included.
std::expected<void, std::string> replace_file(const fs::path& from, const fs::path& to) {
    if (const DWORD error = move_replacing(from, to, 0); error != 0)
        return std::unexpected(os_error_text(static_cast<int>(error)));
    return {};
}
// True when the folder was made, false when it was there before. A file of the same name is an
// error, because ERROR_ALREADY_EXISTS alone does not tell the two apart.
std::expected<bool, std::string> create_folder(const fs::path& folder) {
    if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
    // Saved before GetFileAttributesW, which sets an error of its own when it fails.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return std::unexpected(os_error_text(static_cast<int>(error)));
}

// Climbs to the nearest folder that exists and creates downwards from there: with only C:\a
// present, C:\a\b\c makes C:\a\b first. An empty path is a success with nothing to do.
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

std::expected<void, std::string> create_folders_below(const fs::path& root,
                                                      const fs::path& folder) {
    auto at = folder.begin();
    for (auto r = root.begin();; ++r, ++at) {
        while (r != root.end() && r->empty()) ++r;  // a closing separator
        if (r == root.end()) break;
        if (at == folder.end() || *r != *at)
            return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
    }
    fs::path way = root;
    for (; at != folder.end(); ++at) {
        if (at->empty()) continue;
        if (*at == L"." || *at == L"..")
            return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
        way /= *at;
        DWORD error = ERROR_BUSY;  // replaced again and again meanwhile
        for (int attempt = 0; attempt < 4; ++attempt) {
            const DWORD attributes = GetFileAttributesW(way.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                if (CreateDirectoryW(way.c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS)
                    continue;  // looked at again: made, or made by another meanwhile
                error = GetLastError();
                break;
            }
            const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
                error = 0;
                break;
            }
            // A plain file stays; a link, a junction or any other reparse point goes as
            // itself, and a real folder is made in its place.
            if (!link) {
                error = ERROR_ALREADY_EXISTS;
                break;
            }
            if (const DWORD failure = remove_link_or_file(way); failure != 0) {
                error = failure;
                break;
            }
        }
        if (error != 0) return std::unexpected(os_error_text(static_cast<int>(error)));
    }
    return {};
}

namespace {

bool gone(DWORD error) {
    // The first error means the last name is missing, the second that a folder on the way to it
    // is.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Knows only files and folders, so file_status sorts out devices and pipes before asking when it
// has a handle.
FileKind kind_of(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder : FileKind::file;
}

}  // namespace

FileStatus file_status(const fs::path& path) {
    if (path.empty()) return {};
    // Opened for its attributes alone, which follows links as the question asks.
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Something that cannot be opened (a file in use without sharing, say) still stands.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (gone(GetLastError()) ||
            !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
            return {};
        const FileKind kind = kind_of(data.dwFileAttributes);
        return {kind,
                kind == FileKind::file
                    ? (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow
                    : 0};
    }
    FileStatus status;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        status.kind = FileKind::other;
    } else if (GetFileInformationByHandle(handle, &info)) {
        status.kind = kind_of(info.dwFileAttributes);
        if (status.kind == FileKind::file)
            status.size =
                (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    } else {
        status.kind = FileKind::other;
    }
    CloseHandle(handle);
    return status;
}

FileStatus link_status(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The attributes of the entry itself: a reparse point is not followed here.
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return {};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return {FileKind::other, 0};
    const FileKind kind = kind_of(data.dwFileAttributes);
    return {kind, kind == FileKind::file
                      ? (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow
                      : 0};
}

namespace {

// One try at removing path: 0 when nothing stands there afterwards, else the system's error.
DWORD remove_once(const fs::path& path) {
    if (DeleteFileW(path.c_str())) return 0;
    const DWORD error = GetLastError();
    if (gone(error)) return 0;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD lookup = GetLastError();
        return gone(lookup) ? 0 : lookup;
    }
    auto result = [](BOOL done) -> DWORD {
        if (done) return 0;
        const DWORD failure = GetLastError();
        return gone(failure) ? 0 : failure;
    };
    // A folder, or a link to one, goes with RemoveDirectoryW; a read-only file once its
    // attribute is cleared.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return result(RemoveDirectoryW(path.c_str()));
    if ((attributes & FILE_ATTRIBUTE_READONLY) &&
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        return result(DeleteFileW(path.c_str()));
    return error;
}

// A folder whose entries were all removed may still list a file that a scanner holds open
// with delete sharing: the file goes when the scanner closes it, and the folder after it.
bool held_or_leaving(DWORD error) {
    return held_by_another(error) || error == ERROR_DIR_NOT_EMPTY;
}

DWORD remove_link_or_file(const fs::path& path) {
    return retry_while_held([&] { return remove_once(path); });
}

}  // namespace

bool remove_file(const fs::path& path) {
    return remove_link_or_file(path) == 0;
}

std::expected<void, std::string> remove_entry(const fs::path& path) {
    if (const DWORD error = retry_while_held([&] { return remove_once(path); }); error != 0)
        return std::unexpected(os_error_text(static_cast<int>(error)));
    return {};
}

namespace {

// Calls each(name, attributes) for the entries of folder.
template <class Each>
void for_each_entry(const fs::path& folder, Each each) {
    // FindExInfoBasic leaves out the short 8.3 names, which are not used here.
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    // A folder that is missing or cannot be read looks the same as one without entries.
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // A view into found, which the next FindNextFileW overwrites; each has to copy the name to
        // keep it, as both callers do.
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") each(name, found.dwFileAttributes);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

namespace {

// remove_tree within the time of retry; true when nothing stands at path afterwards.
bool remove_below(const fs::path& path, HeldRetry& retry) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    // A link to a folder (a junction, say) goes itself; what it points to is not ours.
    bool emptied = false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::vector<fs::path> below;
        for_each_entry(path, [&](std::wstring_view name, DWORD) { below.push_back(path / name); });
        emptied = true;
        for (const fs::path& entry : below) emptied = remove_below(entry, retry) && emptied;
    }
    return retry.run([&] { return remove_once(path); },
                     emptied ? held_or_leaving : held_by_another) == 0;
}

}  // namespace

void remove_tree(const fs::path& path) {
    HeldRetry retry;
    (void)remove_below(path, retry);
}

// Bare names in the order the system lists them, not sorted; empty when the folder cannot be read.
std::vector<fs::path> folder_names(const fs::path& folder) {
    std::vector<fs::path> names;
    for_each_entry(folder, [&](std::wstring_view name, DWORD) { names.emplace_back(name); });
    return names;
}

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    HANDLE file = CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;  // also a folder
    // Never through a link: a file of ours is read only where we wrote it.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(file);
        return std::nullopt;
    }
    std::optional<std::string> result;
    LARGE_INTEGER size{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) &&
        static_cast<std::uint64_t>(size.QuadPart) <= limit) {
        std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
        std::size_t have = 0;
        DWORD done = 0;
        while (have < content.size() &&
               ReadFile(file, content.data() + have, static_cast<DWORD>(content.size() - have),
                        &done, nullptr) &&
               done != 0)
            have += done;
        if (have == content.size()) result = std::move(content);
    }
    CloseHandle(file);
    return result;
}

}  // namespace zel_launcher::platform
