#include "net/fs_util.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "net/texts.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

Result<void> write_whole_file(const std::filesystem::path& path,
                              std::span<const std::uint8_t> data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(text::kFs + platform::os_error_text(errno));
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // Large writes; the kernel caps one call at about 2 GiB anyway.
        ssize_t n = ::write(fd, p, left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(text::kFs + platform::os_error_text(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return std::unexpected(text::kFs + platform::os_error_text(errno));
    return {};
}

}  // namespace zel_launcher::net
