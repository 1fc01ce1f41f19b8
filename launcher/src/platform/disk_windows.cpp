#include <cstring>
#include <vector>

#include "platform/disk.hpp"
#include "platform/platform.hpp"
#include "platform/tree.hpp"
#include "platform/windows_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;

namespace {

HANDLE handle_of(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}

std::string last_error_text() {
    return os_error_text(static_cast<int>(GetLastError()));
}

// Reads up to into.size() bytes (at most kWriteMax) from `offset` of an open file; 0 at its end.
std::expected<std::size_t, std::string> read_from(std::intptr_t native, std::uint64_t offset,
                                                  std::span<std::uint8_t> into) {
    // The handles are opened without FILE_FLAG_OVERLAPPED, so ReadFile still waits for the data;
    // the structure only carries the offset.
    OVERLAPPED at{};
    // The offset goes in as two 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size(), detail::kWriteMax));
    if (!ReadFile(handle_of(native), into.data(), want, &n, &at)) {
        // With an explicit offset, reading at or past the end is reported as an error, not as a
        // read of zero bytes; callers get the plain 0.
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(last_error_text());
    }
    return n;
}

// Opens a file of our own at path: never through a link or other reparse point, and only a
// plain file with no other name. A reparse point or a hard link to some other file standing
// there loses its name (never what it points to) and a new file is made; a folder is
// ERROR_DIRECTORY.
std::expected<HANDLE, DWORD> open_own(const fs::path& path, DWORD access, DWORD share) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool fresh = false;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link)
                return std::unexpected(DWORD{ERROR_DIRECTORY});
            if (link) {
                const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY)
                                         ? RemoveDirectoryW(path.c_str())
                                         : DeleteFileW(path.c_str());
                if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND)
                    return std::unexpected(GetLastError());
                fresh = true;
            }
        }
        HANDLE file =
            CreateFileW(path.c_str(), access, share, nullptr, fresh ? CREATE_NEW : OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS) continue;  // put there meanwhile: look again
            return std::unexpected(error);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known =
            GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0;
        const bool plain = known && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY |
                                                              FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
        if (plain && info.nNumberOfLinks == 1) return file;
        CloseHandle(file);
        // Another name of some other file: that name goes, the file stays.
        if (plain && !DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            return std::unexpected(GetLastError());
    }
    return std::unexpected(DWORD{ERROR_SHARING_VIOLATION});
}

}  // namespace

std::expected<GrowingFile, std::string> GrowingFile::open(const fs::path& path) {
    // Others may read it (a scanner); nobody else may write, rename or delete it while the
    // install holds it, so what was hashed is what is used.
    auto file = open_own(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ);
    if (!file) return std::unexpected(os_error_text(static_cast<int>(file.error())));
    return GrowingFile(reinterpret_cast<std::intptr_t>(*file), path);
}

GrowingFile::~GrowingFile() {
    if (native_ != -1) CloseHandle(handle_of(native_));
}

std::expected<std::uint64_t, std::string> GrowingFile::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(native_), &size)) return std::unexpected(last_error_text());
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Cuts or extends the file by moving the position to size and ending the file there. The position
// stays at that point, which append does not rely on.
std::expected<void, std::string> GrowingFile::truncate(std::uint64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handle_of(native_), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handle_of(native_)))
        return std::unexpected(last_error_text());
    return {};
}

std::expected<void, std::string> GrowingFile::renew() {
    // The handle was checked to be a plain file of one name: cutting it touches nothing else.
    return truncate(0);
}

std::expected<bool, std::string> GrowingFile::move_to(const fs::path& to) {
    // Renamed through the handle: the file that was written moves, whatever its name holds.
    const std::wstring& target = to.native();
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) +
                                     (target.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    if (!SetFileInformationByHandle(handle_of(native_), FileRenameInfo, info,
                                    static_cast<DWORD>(buffer.size())))
        return std::unexpected(last_error_text());
    path_ = to;
    return true;
}

std::expected<GrowingFile::Stamp, std::string> GrowingFile::stamp() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_of(native_), &info))
        return std::unexpected(last_error_text());
    return Stamp{(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                 static_cast<std::int64_t>(
                     (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                     info.ftLastWriteTime.dwLowDateTime)};
}

// Seeks to the end before writing, because truncate and read_at both move the position of this
// handle. Without the seek, data appended after a read would overwrite what follows the part just
// read.
std::expected<void, std::string> GrowingFile::append(std::span<const std::uint8_t> data) {
    LARGE_INTEGER zero{};
    DWORD error = ERROR_INVALID_HANDLE;
    if (native_ == -1 || !SetFilePointerEx(handle_of(native_), zero, nullptr, FILE_END))
        return std::unexpected(last_error_text());
    if (!detail::write_all(handle_of(native_), data.data(), data.size(), detail::kWriteMax, {},
                           error))
        return std::unexpected(os_error_text(static_cast<int>(error)));
    return {};
}

std::expected<std::size_t, std::string> GrowingFile::read_at(std::uint64_t offset,
                                                             std::span<std::uint8_t> into) const {
    return read_from(native_, offset, into);
}

std::expected<void, std::string> GrowingFile::close() {
    const HANDLE file = handle_of(native_);
    // Forgotten before the handle is closed, so the destructor cannot close it a second time, even
    // when CloseHandle reports a failure.
    native_ = -1;
    if (file == handle_of(-1) || !CloseHandle(file)) return std::unexpected(last_error_text());
    return {};
}

std::expected<MappedFile, std::string> MappedFile::open(const fs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    return map_descriptor(reinterpret_cast<std::intptr_t>(file));
}

std::expected<MappedFile, std::string> MappedFile::map(const GrowingFile& source) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle_of(source.native()), GetCurrentProcess(),
                         &copy, GENERIC_READ, FALSE, 0))
        return std::unexpected(last_error_text());
    return map_descriptor(reinterpret_cast<std::intptr_t>(copy));
}

// Takes over the handle and maps the whole file.
std::expected<MappedFile, std::string> MappedFile::map_descriptor(std::intptr_t native) {
    HANDLE file = handle_of(native);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        std::string error = last_error_text();
        CloseHandle(file);
        return std::unexpected(std::move(error));
    }
    MappedFile mapped;
    mapped.size_ = static_cast<std::size_t>(size.QuadPart);
    if (mapped.size_ != 0) {
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping == nullptr) {
            std::string error = last_error_text();
            CloseHandle(file);
            return std::unexpected(std::move(error));
        }
        void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        if (view == nullptr) {
            std::string error = last_error_text();
            CloseHandle(mapping);
            CloseHandle(file);
            return std::unexpected(std::move(error));
        }
        mapped.mapping_ = reinterpret_cast<std::intptr_t>(mapping);
        mapped.data_ = static_cast<const std::uint8_t*>(view);
    }
    mapped.file_ = reinterpret_cast<std::intptr_t>(file);
    return mapped;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), file_(other.file_), mapping_(other.mapping_) {
    // The source is left with the values the destructor takes for nothing held, so the view and
    // both handles are released once, by the new owner.
    other.data_ = nullptr;
    other.size_ = 0;
    other.file_ = -1;
    other.mapping_ = 0;
}

MappedFile::~MappedFile() {
    // Released in the reverse order of their making: view, mapping, file.
    if (data_ != nullptr) UnmapViewOfFile(data_);
    if (mapping_ != 0) CloseHandle(handle_of(mapping_));
    if (file_ != -1) CloseHandle(handle_of(file_));
}

// Reads through the file handle, not the view, so it brings no mapped pages into the process. One
// call may return less than into holds.
std::expected<std::size_t, std::string> MappedFile::read_at(std::uint64_t offset,
                                                            std::span<std::uint8_t> into) const {
    return read_from(file_, offset, into);
}

std::size_t MappedFile::give_back(const std::uint8_t* p, std::size_t n) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const std::uintptr_t page = info.dwPageSize;
    // Only pages lying wholly inside the range are let go, so the start is rounded up and the end
    // down. With 4096-byte pages, p at 5000 and n of 10000, first is 8192 and last is 12288: one
    // page, 4096 bytes.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(p) + n) / page * page;
    // A range that covers no whole page, such as 3000 bytes from 5000, ends up with last at or
    // below first.
    if (last <= first) return 0;
    // Unlocking pages that are not locked takes them out of the working set: the file's pages
    // stay in the system's cache, the process lets go of them.
    VirtualUnlock(reinterpret_cast<void*>(first), last - first);
    return last - first;
}

namespace {

// Which file a handle has open: its volume and its index there.
struct Identity {
    DWORD volume = 0;
    std::uint64_t index = 0;
    bool operator==(const Identity&) const = default;
};
std::optional<Identity> identity_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return Identity{info.dwVolumeSerialNumber,
                    (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The file the path names now, the name itself (a reparse point is not followed).
std::optional<Identity> identity_at(const fs::path& path) {
    HANDLE file = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    auto identity = identity_of(file);
    CloseHandle(file);
    return identity;
}

}  // namespace

std::expected<std::optional<FileLock>, std::string> FileLock::try_lock(const fs::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Shared, so that a program that merely opens the file (an indexer, a backup) holds
        // nothing; what excludes is a lock of its first byte, which is the handle's: a second
        // handle, in this process or another, is refused until this one closes, which the
        // system does when the process ends. Not shared for deleting: the name stays the
        // lock's.
        auto file =
            open_own(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (!file) {
            if (file.error() == ERROR_SHARING_VIOLATION) return std::optional<FileLock>();
            return std::unexpected(os_error_text(static_cast<int>(file.error())));
        }
        detail::run_lock_opened_hook();
        OVERLAPPED at{};
        if (!LockFileEx(*file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            const DWORD error = GetLastError();
            CloseHandle(*file);
            if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
                return std::optional<FileLock>();
            return std::unexpected(os_error_text(static_cast<int>(error)));
        }
        // The name cannot leave the file while the handle is open (deletion is not shared);
        // checked all the same, so that both systems keep one rule.
        const auto held = identity_of(*file);
        if (held && held == identity_at(path))
            return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(*file), path));
        CloseHandle(*file);
    }
    return std::optional<FileLock>();
}

void FileLock::release_and_unlink() {
    if (native_ == -1) return;
    CloseHandle(handle_of(native_));
    native_ = -1;
    // Refused while another launcher has it open, whose lock then keeps the name; a scanner
    // that looks into it is waited for a moment.
    (void)remove_entry(path_);
}

FileLock::~FileLock() {
    // Closing the handle is the unlocking; the lock file itself stays on the disk.
    if (native_ != -1) CloseHandle(handle_of(native_));
}

std::optional<std::uint64_t> detail::available_on_disk(const fs::path& existing) {
    // The call takes a folder, and a UNC one with its closing backslash.
    fs::path folder =
        file_status(existing).kind == FileKind::folder ? existing : existing.parent_path();
    std::wstring text = folder.native();
    if (!text.empty() && text.back() != L'\\') text += L'\\';
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(text.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
}

std::optional<std::uint64_t> detail::allocation_unit_on_disk(const fs::path& existing) {
    fs::path folder =
        file_status(existing).kind == FileKind::folder ? existing : existing.parent_path();
    std::wstring text = folder.native();
    if (!text.empty() && text.back() != L'\\') text += L'\\';
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceW(text.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                           &clusters)) {
        // The call is documented for the root of a volume: ask the one that holds the folder.
        std::wstring root(text.size() + MAX_PATH, L'\0');
        if (!GetVolumePathNameW(text.c_str(), root.data(), static_cast<DWORD>(root.size())) ||
            !GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster, &bytes_per_sector,
                               &free_clusters, &clusters))
            return std::nullopt;
    }
    const std::uint64_t unit = std::uint64_t{sectors_per_cluster} * bytes_per_sector;
    if (unit == 0) return std::nullopt;
    return unit;
}

std::optional<FileOnDisk> file_on_disk(const fs::path& path) {
    // Opened for its attributes alone, a link itself rather than what it points to.
    HANDLE file = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<FileOnDisk> result;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_STANDARD_INFO standard{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        info.nNumberOfLinks == 1 &&
        GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
        std::uint64_t allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
        if (info.dwFileAttributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE)) {
            // What such a file really holds on the disk.
            DWORD high = 0;
            const DWORD low = GetCompressedFileSizeW(path.c_str(), &high);
            if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
                allocated = 0;
            else
                allocated = std::min(allocated, (std::uint64_t{high} << 32) | low);
        }
        result = FileOnDisk{allocated, info.dwVolumeSerialNumber,
                            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    }
    CloseHandle(file);
    return result;
}

}  // namespace zel_launcher::platform
