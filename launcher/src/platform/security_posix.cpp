// Linux: files and folders that are the current user's alone.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "platform/platform.hpp"
#include "platform/posix_detail.hpp"

namespace zel_launcher::platform {

namespace fs = std::filesystem;

using detail::write_all;

// Works from the top down: each missing parent is made first, also 0700, while folders that
// already exist keep their mode. Failures are not reported.
void create_private_folders(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return;
    const fs::path parent = folder.parent_path();
    // The root is its own parent, which ends the recursion there; a bare relative name ends it
    // through its empty parent.
    if (parent != folder) create_private_folders(parent);
    ::mkdir(folder.c_str(), 0700);
}

bool owner_only(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // The mask keeps the group and other bits: 0600 gives 0 and passes, 0640 leaves 040 and fails.
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool replace_private_file(const fs::path& path, std::string_view text) {
    std::random_device random;
    std::ostringstream name;
    name << '.' << path.filename().string() << '.' << std::hex << random() << random() << ".tmp";
    // In the target's own folder, so that the rename stays within one file system and swaps the
    // file in one step.
    const fs::path temp = path.parent_path() / name.str();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open is masked by the umask; make sure it is exactly owner-only.
    int error = 0;
    bool ok = ::fchmod(fd, 0600) == 0 &&
              write_all(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                        text.size() + 1, {}, error) &&
              ::fsync(fd) == 0;
    // Close comes first in the expression so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool admits_only_user(const fs::path& path) {
    return owner_only(path);
}

}  // namespace zel_launcher::platform
