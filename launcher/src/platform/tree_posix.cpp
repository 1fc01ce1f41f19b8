#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tree.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;

std::vector<FolderEntry> folder_entries(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return entries;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return entries;
    }
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = fs::path(std::string(name));
        struct stat st {};
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.kind = S_ISREG(st.st_mode)   ? FileKind::file
                         : S_ISDIR(st.st_mode) ? FileKind::folder
                                               : FileKind::other;
            if (entry.kind == FileKind::file) entry.size = static_cast<std::uint64_t>(st.st_size);
            entry.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
            entry.modified =
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);  // closes fd
    return entries;
}

std::expected<void, std::string> remove_entry(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    int error = errno;
    if (error == EISDIR || error == EPERM) {
        if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
        error = errno;
    }
    return std::unexpected(os_error_text(error));
}

std::expected<InFile, std::string> InFile::open(const fs::path& path) {
    // Not blocking on open: a pipe put in the file's place would otherwise hold the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return std::unexpected(os_error_text(errno == ELOOP ? EINVAL : errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return InFile(fd, static_cast<std::uint64_t>(st.st_size));
}

InFile::~InFile() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
}

std::expected<std::size_t, std::string> InFile::read(std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(native_), into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

}  // namespace zel_launcher::platform
