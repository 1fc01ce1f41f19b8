#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/disk.hpp"
#include "platform/platform.hpp"
#include "platform/posix_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;

namespace {

// Reads up to into.size() bytes from `offset` of an open file; 0 at its end.
std::expected<std::size_t, std::string> read_from(std::intptr_t native, std::uint64_t offset,
                                                  std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t n =
            ::pread(static_cast<int>(native), into.data(), into.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

}  // namespace

// Takes over fd and maps the whole file.
std::expected<MappedFile, std::string> MappedFile::map_descriptor(std::intptr_t descriptor) {
    const int fd = static_cast<int>(descriptor);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    MappedFile file;
    file.size_ = static_cast<std::size_t>(st.st_size);
    if (file.size_ != 0) {
        void* p = ::mmap(nullptr, file.size_, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(os_error_text(error));
        }
        // Read front to back, mostly once.
        ::madvise(p, file.size_, MADV_SEQUENTIAL);
        file.data_ = static_cast<const std::uint8_t*>(p);
    }
    file.file_ = fd;
    return file;
}

namespace {

// Opens a file of our own at path: never through a link, and only a plain file with no other
// name. What else stands there (a link, pipe, socket, device, a hard link to some other file)
// loses its name and a new file is made; a folder is EISDIR. O_NONBLOCK keeps a pipe put
// there between the look and the open from holding us; it is cleared once the kind is known.
int open_own(const fs::path& path, int flags, int& error) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        bool fresh = false;
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                error = EISDIR;
                return -1;
            }
            if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
                if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                    error = errno;
                    return -1;
                }
                fresh = true;
            }
        } else if (errno != ENOENT) {
            error = errno;
            return -1;
        }
        const int fd = ::open(
            path.c_str(),
            flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (fresh ? O_EXCL : 0),
            0644);
        if (fd < 0) {
            // Something was put there between the look and the open: look again.
            if (errno == ELOOP || errno == EEXIST || errno == ENXIO) continue;
            error = errno;
            return -1;
        }
        if (::fstat(fd, &st) != 0) {
            error = errno;
            ::close(fd);
            return -1;
        }
        if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
            if (::fcntl(fd, F_SETFL, flags & O_APPEND) == 0) return fd;
            error = errno;
            ::close(fd);
            return -1;
        }
        // Replaced between the look and the open: look again.
        ::close(fd);
    }
    error = EBUSY;
    return -1;
}

}  // namespace

std::expected<GrowingFile, std::string> GrowingFile::open(const fs::path& path) {
    int error = 0;
    const int fd = open_own(path, O_RDWR | O_APPEND, error);
    if (fd < 0) return std::unexpected(os_error_text(error));
    return GrowingFile(fd, path);
}

GrowingFile::~GrowingFile() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
}

std::expected<std::uint64_t, std::string> GrowingFile::size() const {
    struct stat st {};
    if (::fstat(static_cast<int>(native_), &st) != 0) return std::unexpected(os_error_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, std::string> GrowingFile::truncate(std::uint64_t size) {
    // A file that has that size already is left alone: ext4 writes a file that was cut to
    // nothing out in full when it is closed, so cutting a fresh, empty download file made the
    // install wait for the whole body to go to the disk before unpacking it, only to delete it.
    auto now = this->size();
    if (!now) return std::unexpected(now.error());
    if (*now == size) return {};
    if (::ftruncate(static_cast<int>(native_), static_cast<off_t>(size)) != 0)
        return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<void, std::string> GrowingFile::renew() {
    auto now = this->size();
    if (!now) return std::unexpected(now.error());
    if (*now == 0) return {};
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(os_error_text(errno));
    int error = 0;
    const int fd = open_own(path_, O_RDWR | O_APPEND, error);
    if (fd < 0) return std::unexpected(os_error_text(error));
    ::close(static_cast<int>(native_));
    native_ = fd;
    return {};
}

std::expected<bool, std::string> GrowingFile::move_to(const fs::path& to) {
    struct stat mine {
    }, there{};
    if (::fstat(static_cast<int>(native_), &mine) != 0)
        return std::unexpected(os_error_text(errno));
    const auto same = [&](const fs::path& at) {
        return ::lstat(at.c_str(), &there) == 0 && there.st_dev == mine.st_dev &&
               there.st_ino == mine.st_ino;
    };
    if (!same(path_)) return false;
    if (::rename(path_.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
    // Put in its place between the look and the move: it does not stay.
    if (!same(to)) {
        ::unlink(to.c_str());
        return false;
    }
    path_ = to;
    return true;
}

std::expected<GrowingFile::Stamp, std::string> GrowingFile::stamp() const {
    struct stat st {};
    if (::fstat(static_cast<int>(native_), &st) != 0) return std::unexpected(os_error_text(errno));
    return Stamp{static_cast<std::uint64_t>(st.st_size),
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::expected<void, std::string> GrowingFile::append(std::span<const std::uint8_t> data) {
    int error = EBADF;
    if (native_ < 0 || !detail::write_all(static_cast<int>(native_), data.data(), data.size(),
                                          detail::kWriteMax, {}, error))
        return std::unexpected(os_error_text(error));
    return {};
}

std::expected<std::size_t, std::string> GrowingFile::read_at(std::uint64_t offset,
                                                             std::span<std::uint8_t> into) const {
    return read_from(native_, offset, into);
}

std::expected<void, std::string> GrowingFile::close() {
    const int fd = static_cast<int>(native_);
    native_ = -1;
    if (fd < 0) return std::unexpected(os_error_text(EBADF));
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<MappedFile, std::string> MappedFile::open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return map_descriptor(fd);
}

std::expected<MappedFile, std::string> MappedFile::map(const GrowingFile& source) {
    const int fd = ::fcntl(static_cast<int>(source.native()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return map_descriptor(fd);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), file_(other.file_), mapping_(other.mapping_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.file_ = -1;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    if (file_ >= 0) ::close(static_cast<int>(file_));
}

std::expected<std::size_t, std::string> MappedFile::read_at(std::uint64_t offset,
                                                            std::span<std::uint8_t> into) const {
    return read_from(file_, offset, into);
}

std::size_t MappedFile::give_back(const std::uint8_t* p, std::size_t n) {
    // The file's pages stay in the file cache; only the process lets go of them.
    return discard_pages(const_cast<std::uint8_t*>(p), n);
}

std::expected<std::optional<FileLock>, std::string> FileLock::try_lock(const fs::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int error = 0;
        const int fd = open_own(path, O_RDWR, error);
        if (fd < 0) return std::unexpected(os_error_text(error));
        detail::run_lock_opened_hook();
        // A lock of the open file, not of the process: a second one in this process is refused
        // too, and the system drops it when the process ends.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) return std::optional<FileLock>();
            return std::unexpected(os_error_text(error));
        }
        // The name may have gone from the file between the open and the lock (a removal takes
        // it while it holds the lock): such a lock holds nothing, as the next launcher makes a
        // new file there.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return std::optional<FileLock>(FileLock(fd, path));
        ::close(fd);
    }
    // The name changes under every try: someone else is at work there.
    return std::optional<FileLock>();
}

void FileLock::release_and_unlink() {
    if (native_ < 0) return;
    (void)::unlink(path_.c_str());
    ::close(static_cast<int>(native_));
    native_ = -1;
}

FileLock::~FileLock() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
}

std::optional<std::uint64_t> detail::available_on_disk(const fs::path& existing) {
    struct statvfs disk {};
    if (::statvfs(existing.c_str(), &disk) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

std::optional<std::uint64_t> detail::allocation_unit_on_disk(const fs::path& existing) {
    struct statvfs disk {};
    if (::statvfs(existing.c_str(), &disk) != 0) return std::nullopt;
    // The unit the free blocks are counted in, which is the unit files are given.
    const std::uint64_t unit = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
    if (unit == 0) return std::nullopt;
    return unit;
}

std::optional<FileOnDisk> file_on_disk(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return std::nullopt;
    // Linux counts st_blocks in 512-byte units whatever the file system's block size.
    return FileOnDisk{static_cast<std::uint64_t>(st.st_blocks) * 512,
                      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace zel_launcher::platform
