/*
 * Writes a whole buffer to a file through the system's own calls, once for Windows and once for
 * POSIX, with the same loop in both. Each turn writes one piece, moves on by what the system took
 * and reports the running total. A failure ends the write at once and leaves the partly written
 * file in place.
 */
#include "net/fs_util.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

#include "net/texts.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

#ifdef _WIN32

Result<void> write_whole_file(const std::filesystem::path& path,
                              std::span<const std::uint8_t> data, std::size_t piece,
                              const std::function<void(std::size_t)>& written_so_far) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::unexpected(text::kFs +
                               platform::os_error_text(static_cast<int>(GetLastError())));
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // The 1 GiB cap keeps the cast to DWORD lossless. With 20 MiB of data and 8 MiB pieces the
        // chunks are 8, 8 and 4 MiB. A piece of 0 would never finish.
        DWORD chunk = static_cast<DWORD>(std::min({left, piece, std::size_t{1} << 30}));
        DWORD written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr)) {
            // Read before CloseHandle, which may replace the last error.
            int err = static_cast<int>(GetLastError());
            CloseHandle(file);
            return std::unexpected(text::kFs + platform::os_error_text(err));
        }
        p += written;
        left -= written;
        if (written_so_far) written_so_far(static_cast<std::size_t>(p - data.data()));
    }
    CloseHandle(file);
    return {};
}

#else

Result<void> write_whole_file(const std::filesystem::path& path,
                              std::span<const std::uint8_t> data, std::size_t piece,
                              const std::function<void(std::size_t)>& written_so_far) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(text::kFs + platform::os_error_text(errno));
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // Large writes; the kernel caps one call at about 2 GiB anyway.
        ssize_t n = ::write(fd, p, std::min({left, piece, std::size_t{1} << 30}));
        if (n < 0) {
            // A signal came before any byte was written, so the same piece is tried again.
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(text::kFs + platform::os_error_text(err));
        }
        // A write may take fewer bytes than asked; the next turn continues from there.
        p += n;
        left -= static_cast<std::size_t>(n);
        if (written_so_far) written_so_far(static_cast<std::size_t>(p - data.data()));
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0 && errno != EINTR)
        return std::unexpected(text::kFs + platform::os_error_text(errno));
    return {};
}

#endif

Result<void> write_whole_file(const std::filesystem::path& path,
                              std::span<const std::uint8_t> data) {
    return write_whole_file(path, data, kWritePiece, {});
}

}  // namespace zel_launcher::net
