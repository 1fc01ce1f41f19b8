#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

namespace {

// unlinkat; a folder that refuses for want of its owner's write bit (one the user made
// read-only) gets the bit and is asked once more. 0 or the system's error.
int unlink_in(int dir, const char* name, int flags) {
    if (::unlinkat(dir, name, flags) == 0 || errno == ENOENT) return 0;
    const int error = errno;
    struct stat st {};
    if ((error != EACCES && error != EPERM) || ::fstat(dir, &st) != 0 || (st.st_mode & S_IWUSR) ||
        ::fchmod(dir, (st.st_mode & 07777) | S_IWUSR) != 0)
        return error;
    if (::unlinkat(dir, name, flags) == 0 || errno == ENOENT) return 0;
    return errno;
}

// A folder on the way down: its descriptor (closed while deeper folders are worked on, once
// many are open) and which folder it is, to know it again through "..".
struct Level {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // in the folder above
};

// Descriptors kept open on the way down; a deeper tree reopens the ones above through "..".
constexpr std::size_t kOpenLevels = 64;

int open_folder_at(int dir, const char* name) {
    return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

enum class Next { folder, empty, failed };

// Removes what is not a folder in `here` and stops at the first folder, whose name it gives.
Next clear_files(int here, std::string& folder, std::string& failed_name, int& error) {
    // A descriptor of its own, so that every look starts at the first entry.
    const int listing = open_folder_at(here, ".");
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        error = errno;
        if (listing >= 0) ::close(listing);
        return Next::failed;
    }
    Next next = Next::empty;
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(here, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            error = errno;
            failed_name = name;
            next = Next::failed;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            folder = name;
            next = Next::folder;
            break;
        }
        if ((error = unlink_in(here, d->d_name, 0)) != 0) {
            failed_name = name;
            next = Next::failed;
            break;
        }
    }
    ::closedir(dir);
    return next;
}

}  // namespace

std::expected<void, Unremoved> remove_all(const fs::path& path) {
    const std::string top = path.filename().string();
    auto failed = [](fs::path at, int error) {
        return std::unexpected(Unremoved{std::move(at), os_error_text(error)});
    };
    if (top.empty() || top == "." || top == "..") return failed(path, EINVAL);
    // The folder that holds path is reached by its path (its last part not through a link);
    // everything below it through descriptors.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::vector<Level> levels(1);
    levels[0].fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (levels[0].fd < 0) {
        if (errno == ENOENT) return {};
        return failed(path, errno);
    }
    auto close_all = [&] {
        for (Level& level : levels)
            if (level.fd >= 0) ::close(level.fd);
    };
    // The path of the folder at levels.back(), with `name` below it.
    auto path_of = [&](const std::string& name) {
        fs::path at = parent;
        for (std::size_t i = 1; i < levels.size(); ++i) at /= levels[i].name;
        return name.empty() ? at : at / name;
    };
    std::string folder = top;
    struct stat st {};
    if (::fstatat(levels[0].fd, top.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        close_all();
        if (error == ENOENT) return {};
        return failed(path, error);
    }
    if (!S_ISDIR(st.st_mode)) {
        const int error = unlink_in(levels[0].fd, top.c_str(), 0);
        close_all();
        if (error != 0) return failed(path, error);
        return {};
    }
    for (;;) {
        if (!folder.empty()) {
            // Down into it: a folder swapped for a link or a file meanwhile is not entered, and
            // the next look at the folder above removes it as what it is now.
            const int fd = open_folder_at(levels.back().fd, folder.c_str());
            if (fd < 0) {
                const int error = errno;
                if (error != ELOOP && error != ENOTDIR && error != ENOENT) {
                    const fs::path at = path_of(folder);
                    close_all();
                    return failed(at, error);
                }
            } else {
                Level level{fd, 0, 0, folder};
                if (::fstat(fd, &st) == 0) {
                    level.dev = st.st_dev;
                    level.ino = st.st_ino;
                }
                levels.push_back(std::move(level));
                // Past the open ones kept, the highest open below the first goes.
                if (levels.size() > kOpenLevels)
                    if (Level& above = levels[levels.size() - kOpenLevels]; above.fd >= 0) {
                        ::close(above.fd);
                        above.fd = -1;
                    }
            }
            folder.clear();
            if (levels.size() == 1) {
                // The top itself was no folder to enter after all: gone, or removed as it is.
                if (::fstatat(levels[0].fd, top.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    close_all();
                    return {};
                }
                if (!S_ISDIR(st.st_mode)) {
                    const int error = unlink_in(levels[0].fd, top.c_str(), 0);
                    close_all();
                    if (error != 0) return failed(path, error);
                    return {};
                }
                folder = top;
                continue;
            }
        }
        std::string failed_name;
        int error = 0;
        switch (clear_files(levels.back().fd, folder, failed_name, error)) {
            case Next::folder:
                continue;
            case Next::failed: {
                const fs::path at = path_of(failed_name);
                close_all();
                return failed(at, error);
            }
            case Next::empty:
                break;
        }
        // Empty: it goes from the folder above, reopened through ".." when it was closed, and
        // only when ".." is still the folder it was.
        Level done = std::move(levels.back());
        levels.pop_back();
        Level& above = levels.back();
        if (above.fd < 0) {
            above.fd = open_folder_at(done.fd, "..");
            if (above.fd < 0 || ::fstat(above.fd, &st) != 0 || st.st_dev != above.dev ||
                st.st_ino != above.ino) {
                const int reason = above.fd < 0 ? errno : ESTALE;
                const fs::path at = path_of(done.name);
                ::close(done.fd);
                close_all();
                return failed(at, reason);
            }
        }
        ::close(done.fd);
        if ((error = unlink_in(above.fd, done.name.c_str(), AT_REMOVEDIR)) != 0) {
            const fs::path at = path_of(done.name);
            close_all();
            return failed(at, error);
        }
        if (levels.size() == 1) break;
    }
    close_all();
    return {};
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
