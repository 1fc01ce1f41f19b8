#include "net/store/repair.hpp"

#include <memory>
#include <unordered_set>

#include "platform/platform.hpp"
#include "platform/tree.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

EntryFilter entries_writing(const zip::Archive& archive, const std::vector<ListedFile>& files) {
    std::unordered_set<std::string> wanted;
    for (const ListedFile& f : files) wanted.insert(f.path);
    // Every entry of a wanted path is written, in order, so the last one wins as it did at the
    // install.
    auto selected = std::make_shared<std::vector<bool>>(archive.size(), false);
    for (std::size_t i = 0; i < archive.size(); ++i) {
        auto path = listed_path(archive.info(i));
        if (path && wanted.contains(*path)) (*selected)[i] = true;
    }
    return [selected](std::size_t index) { return index < selected->size() && (*selected)[index]; };
}

void clear_for_rewrite(const fs::path& dir, const std::vector<ListedFile>& files) {
    for (const ListedFile& f : files) {
        fs::path at = dir;
        for (auto part = f.relative.begin(); part != f.relative.end();) {
            at /= *part;
            const bool last = ++part == f.relative.end();
            const platform::FileKind kind = platform::link_status(at).kind;
            if (kind == platform::FileKind::none) break;
            if (kind == platform::FileKind::folder) continue;
            (void)platform::remove_entry(at);
            if (!last) break;  // the rest of the way is made by the writing
        }
    }
}

}  // namespace zel_launcher::net
