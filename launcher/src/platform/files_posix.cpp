// Linux: writing, moving and creating files and folders.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/platform.hpp"
#include "platform/posix_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;

namespace detail {

// Writes all n bytes or returns false with the errno value in error, which is left untouched on
// success. written gets the running total, not the size of the last piece: 10 bytes in pieces of 4
// report 4, 8 and 10. piece must not be 0, or the loop would make no progress.
bool write_all(int fd, const std::uint8_t* p, std::size_t n, std::size_t piece,
               const std::function<void(std::size_t)>& written, int& error) {
    const std::uint8_t* const start = p;
    while (n > 0) {
        // Large writes; the kernel caps one call at about 2 GiB anyway.
        const ssize_t done = ::write(fd, p, std::min({n, piece, kWriteMax}));
        if (done < 0) {
            // A signal came before anything was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        // write may take fewer bytes than asked; the loop goes on from where it stopped.
        p += done;
        n -= static_cast<std::size_t>(done);
        if (written) written(static_cast<std::size_t>(p - start));
    }
    return true;
}

}  // namespace detail

using detail::kWriteMax;
using detail::write_all;

namespace {

// Makes the file at path anew: created exclusively, so that nothing that stands at the name
// is ever opened (a pipe would hold the open for good, a link would be followed). Only when
// the name is taken does it go, and the creation is tried again: a fresh folder costs one call
// per file, as the truncating open did. -1 with errno's value in error on failure.
int create_anew(const fs::path& path, int& error) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        if (errno != EEXIST) {
            error = errno;
            return -1;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            error = errno;
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            error = EISDIR;
            return -1;
        }
        // A link goes as a link; a file with other names keeps its content under them.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = errno;
            return -1;
        }
    }
    error = EEXIST;
    return -1;
}

}  // namespace

std::expected<void, std::string> write_file(const fs::path& path,
                                            std::span<const std::uint8_t> data, std::size_t piece,
                                            const std::function<void(std::size_t)>& written) {
    int error = 0;
    const int fd = create_anew(path, error);
    if (fd < 0) return std::unexpected(os_error_text(error));
    if (!write_all(fd, data.data(), data.size(), std::max<std::size_t>(piece, 1), written, error)) {
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<OutFile, std::string> OutFile::create_new(const fs::path& path) {
    int error = 0;
    const int fd = create_anew(path, error);
    if (fd < 0) return std::unexpected(os_error_text(error));
    return OutFile(fd);
}

OutFile::~OutFile() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
}

std::expected<void, std::string> OutFile::write(std::span<const std::uint8_t> data) {
    // The error reported when the file is closed already, as write_all is then not called.
    int error = EBADF;
    if (native_ < 0 ||
        !write_all(static_cast<int>(native_), data.data(), data.size(), kWriteMax, {}, error))
        return std::unexpected(os_error_text(error));
    return {};
}

std::expected<void, std::string> OutFile::close() {
    const int fd = static_cast<int>(native_);
    // Cleared first, so the destructor does not close the number again. Callers who need to hear
    // of a late write error must call this, because the destructor drops the result.
    native_ = -1;
    if (fd < 0) return std::unexpected(os_error_text(EBADF));
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
    return {};
}

// An existing target is replaced in one step, so readers see the old file or the new one. Both
// paths must be on the same file system; there is no fallback to copying.
std::expected<void, std::string> replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

// True when the folder was made, false when it stood there already; a link to a folder counts as
// one.
std::expected<bool, std::string> create_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    // Kept before stat, which may overwrite errno.
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    return std::unexpected(os_error_text(error));
}

// Works upwards to the first folder that exists, then creates on the way back: with only /a
// present, /a/b/c makes /a/b and then /a/b/c. An empty path counts as done.
std::expected<void, std::string> create_folders(const fs::path& folder) {
    struct stat st {};
    if (folder.empty() || (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return {};
    const fs::path parent = folder.parent_path();
    // The parent of the root is the root itself; the comparison ends the recursion there.
    if (!parent.empty() && parent != folder)
        if (auto up = create_folders(parent); !up) return up;
    // Only an error stops it: a false from create_folder, when another process made the folder
    // meanwhile, is fine.
    if (auto made = create_folder(folder); !made) return std::unexpected(std::move(made.error()));
    return {};
}

std::expected<void, std::string> create_folders_below(const fs::path& root,
                                                      const fs::path& folder) {
    auto at = folder.begin();
    for (auto r = root.begin();; ++r, ++at) {
        while (r != root.end() && r->empty()) ++r;  // a closing separator
        if (r == root.end()) break;
        if (at == folder.end() || *r != *at) return std::unexpected(os_error_text(EINVAL));
    }
    // Walked by descriptors from root down: each step is opened as a folder without following
    // a link, so no name on the way can lead anywhere else between the look and the next step.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    int error = 0;
    for (; at != folder.end() && error == 0; ++at) {
        const std::string& name = at->native();
        if (name.empty()) continue;
        if (name == "." || name == ".." || name.find('/') != std::string::npos) {
            error = EINVAL;
            break;
        }
        int next = -1;
        for (int attempt = 0; attempt < 4 && next < 0 && error == 0; ++attempt) {
            next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next >= 0) break;
            if (errno == ENOENT) {
                if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) error = errno;
                continue;
            }
            if (errno != ELOOP && errno != ENOTDIR) {
                error = errno;
                break;
            }
            // Not a folder: a link, pipe, socket or device goes; a plain file stays.
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) error = errno;
                continue;
            }
            if (S_ISREG(st.st_mode)) {
                error = EEXIST;
            } else if (!S_ISDIR(st.st_mode) && ::unlinkat(fd, name.c_str(), 0) != 0 &&
                       errno != ENOENT) {
                error = errno;
            }
        }
        if (next < 0 && error == 0) error = EBUSY;  // replaced again and again meanwhile
        ::close(fd);
        fd = next;
    }
    if (fd >= 0) ::close(fd);
    if (error != 0) return std::unexpected(os_error_text(error));
    return {};
}

FileStatus file_status(const fs::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) return {FileKind::file, static_cast<std::uint64_t>(st.st_size)};
    if (S_ISDIR(st.st_mode)) return {FileKind::folder, 0};
    return {FileKind::other, 0};
}

FileStatus link_status(const fs::path& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) return {FileKind::file, static_cast<std::uint64_t>(st.st_size)};
    if (S_ISDIR(st.st_mode)) return {FileKind::folder, 0};
    return {FileKind::other, 0};
}

// True means that nothing stands at path any more, also when nothing did before. A link is removed
// itself, and a folder only when it is empty.
bool remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (errno == EISDIR || errno == EPERM) return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
    return false;
}

// Failures are not reported, so a caller who depends on the result has to look again.
void remove_tree(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::vector<fs::path> folder_names(const fs::path& folder) {
    std::vector<fs::path> names;
    std::error_code ec;
    // A folder that cannot be read gives an empty list, and an error midway ends the list with the
    // names found so far. The order is not sorted.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename());
    return names;
}

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    // Not blocking on open: a fifo put in the file's place would otherwise hold the caller.
    // Never through a link: a file of ours is read only where we wrote it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= limit) {
        std::string content;
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || content.size() + static_cast<std::size_t>(n) > limit) break;
            if (n == 0) {
                result = std::move(content);
                break;
            }
            content.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return result;
}

}  // namespace zel_launcher::platform
