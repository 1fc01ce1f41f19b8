/*
 * Lists a folder's entries, removes whole trees and reads plain files through Win32 handles. The
 * listing takes attributes, sizes and times from the folder's own handle and turns to a name
 * search when the system refuses that. Removal is built on the listing: files and links go as they
 * are met, folders wait on a stack until their contents are gone, and the first failure ends the
 * walk. A reparse point counts as an entry of its own kind, so the walk does not step through a
 * junction.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/tree.hpp"
#include "platform/windows_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;

namespace {

// The value stays in the system's 100-nanosecond ticks, the same scale the search fallback builds
// from its two halves.
std::int64_t time_of(LARGE_INTEGER t) {
    return static_cast<std::int64_t>(t.QuadPart);
}

// The link test comes first because a junction has the directory attribute as well. With both set
// the answer is other, so remove_all deletes the junction itself instead of listing what it points
// to.
FileKind kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder : FileKind::file;
}

// Where the system cannot list a folder by its handle: the search, whose sizes stand for the
// allocation.
std::vector<FolderEntry> listed_by_search(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
        const std::wstring_view name = found.cFileName;
        // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
        if (name == L"." || name == L"..") continue;
        FolderEntry entry;
        entry.name = fs::path(std::wstring(name));
        entry.kind = kind_of(found.dwFileAttributes);
        // The high half is widened before the shift: high 1 and low 5 give 4,294,967,301. A folder
        // or link keeps the entry's initial size.
        if (entry.kind == FileKind::file)
            entry.size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
        entry.allocated = entry.size;
        entry.modified =
            static_cast<std::int64_t>((std::uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
                                      found.ftLastWriteTime.dwLowDateTime);
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

}  // namespace

// Reports no error: a folder that cannot be opened, or a link in its place, gives an empty list,
// the same as an empty folder. Once one batch has been read, whatever was collected is returned.
std::vector<FolderEntry> folder_entries(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    // The folder itself, never what a link in its place points to; its listing carries each
    // entry's allocation, so no file is opened.
    HANDLE dir = CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (dir == INVALID_HANDLE_VALUE) return entries;
    BY_HANDLE_FILE_INFORMATION self{};
    // The open flag stops the system from following a link but still yields a handle to the link,
    // so the attributes have to be looked at here.
    if (!GetFileInformationByHandle(dir, &self) ||
        (self.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(dir);
        return entries;
    }
    // 64 KiB as 8,192 eight-byte elements, because the records hold 64-bit fields and need that
    // alignment.
    std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
    FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
    bool listed = false;
    while (GetFileInformationByHandleEx(dir, kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
        listed = true;
        // The restart class is for the first call alone; kept on, it would deliver the first batch
        // again and again.
        kind = FileFullDirectoryInfo;
        const auto* p = reinterpret_cast<const std::uint8_t*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(p);
            // The length is in bytes and the name has no terminator: 8 bytes are 4 characters.
            const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                FolderEntry entry;
                entry.name = fs::path(std::wstring(name));
                entry.kind = kind_of(info->FileAttributes);
                if (entry.kind == FileKind::file)
                    entry.size = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
                entry.allocated = static_cast<std::uint64_t>(info->AllocationSize.QuadPart);
                entry.modified = time_of(info->LastWriteTime);
                entries.push_back(std::move(entry));
            }
            // Offsets count from the current record, and zero marks the last one of this batch.
            if (info->NextEntryOffset == 0) break;
            p += info->NextEntryOffset;
        }
    }
    // Read before CloseHandle, which may change the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(dir);
    if (!listed && error != ERROR_NO_MORE_FILES) return listed_by_search(folder);
    return entries;
}

std::expected<void, Unremoved> remove_all(const fs::path& given) {
    // A deep tree passes MAX_PATH: the extended form takes up to 32,767 characters.
    const fs::path path = detail::extended_full_path(given);
    // A folder with the read-only attribute cannot be removed until it is cleared (a file's is
    // cleared by remove_entry); a link goes as it is.
    auto remove_one = [](const fs::path& at) {
        const DWORD attributes = GetFileAttributesW(at.c_str());
        // The mask keeps three bits and wants exactly two of them: a read-only folder passes, a
        // read-only junction does not. The result of clearing is dropped, as remove_entry decides
        // the outcome.
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes &
             (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
            (void)SetFileAttributesW(at.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        return remove_entry(at);
    };
    // Walked with a list of folders still to do, not by recursion; a folder comes back to the
    // list's end once its own folders are done, and goes then.
    struct Todo {
        fs::path path;
        bool listed = false;
    };
    // For a root with file f and folder d: the root is listed, f goes, d is pushed; d is listed,
    // then removed; the root is on top again, already listed, and goes last.
    std::vector<Todo> todo{{path, false}};
    while (!todo.empty()) {
        if (!todo.back().listed) {
            // A copy, since push_back below may move the vector's elements.
            const fs::path at = todo.back().path;
            const DWORD attributes = GetFileAttributesW(at.c_str());
            // A link to a folder (a junction) goes itself, as anything else that is no folder.
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                // Set before any push, while back() is still this folder.
                todo.back().listed = true;
                for (const FolderEntry& entry : folder_entries(at)) {
                    if (entry.kind == FileKind::folder) {
                        todo.push_back({at / entry.name, false});
                    } else if (auto removed = remove_entry(at / entry.name); !removed) {
                        return std::unexpected(Unremoved{at / entry.name, removed.error()});
                    }
                }
                continue;
            }
        }
        const fs::path at = std::move(todo.back().path);
        todo.pop_back();
        if (auto removed = remove_one(at); !removed)
            return std::unexpected(Unremoved{at, removed.error()});
    }
    return {};
}

std::expected<InFile, std::string> InFile::open(const fs::path& path) {
    // Without write sharing, the open fails while another handle has write access, and later
    // writers are refused while this one is open. Renaming and removal stay possible.
    HANDLE file = CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    BY_HANDLE_FILE_INFORMATION info{};
    // The disk test turns away pipes and devices. These refusals share one error code, given
    // explicitly because a successful call leaves no useful last error.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(file);
        return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
    }
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return InFile(reinterpret_cast<std::intptr_t>(file), size);
}

// -1 is INVALID_HANDLE_VALUE as an integer and stands for no handle.
InFile::~InFile() {
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

std::expected<std::size_t, std::string> InFile::read(std::span<std::uint8_t> into) {
    DWORD done = 0;
    // Capped before the cast: a span of exactly 4 GiB would otherwise become 0 bytes and look like
    // the end of the file, which ReadFile reports as success with nothing read.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(native_), into.data(), want, &done, nullptr))
        return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    return static_cast<std::size_t>(done);
}

}  // namespace zel_launcher::platform
