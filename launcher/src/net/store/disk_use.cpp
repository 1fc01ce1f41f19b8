/*
 * Adds up what one product's folder takes, split between its version folders and whatever else
 * lies beside them. disk_use lists the product folder once and puts each entry on one side or the
 * other, calling tree_bytes for what lies below a folder. No lock is taken here, so the figures
 * are a reading, not a guarantee.
 */
#include "net/store/disk_use.hpp"

#include <algorithm>

#include "net/core/paths.hpp"
#include "net/store/product_store.hpp"
#include "platform/tree.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// Stops at the maximum instead of wrapping: with a five below UINT64_MAX and b = 10, the result is
// UINT64_MAX.
std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

std::uint64_t ProductOnDisk::total() const {
    std::uint64_t sum = other_bytes;
    for (const VersionOnDisk& v : versions) sum = add(sum, v.bytes);
    return sum;
}

std::uint64_t tree_bytes(const fs::path& folder) {
    std::uint64_t sum = 0;
    // Deep builds are walked with a list of folders still to do, not by recursion.
    std::vector<fs::path> todo{folder};
    while (!todo.empty()) {
        // Moved out before the pop, since the push_back below may reallocate the list.
        const fs::path at = std::move(todo.back());
        todo.pop_back();
        for (platform::FolderEntry& entry : platform::folder_entries(at)) {
            sum = add(sum, entry.allocated);
            if (entry.kind == platform::FileKind::folder) todo.push_back(at / entry.name);
        }
    }
    return sum;
}

ProductOnDisk disk_use(const fs::path& apps, std::string_view slug) {
    ProductOnDisk product;
    if (!is_plain_name(slug)) return product;
    const fs::path folder = apps / platform::path_from_utf8(slug);
    for (const platform::FolderEntry& entry : platform::folder_entries(folder)) {
        const std::string name = platform::path_to_utf8(entry.name);
        // A link in a version's place is counted as itself, never what it leads to.
        if (entry.kind != platform::FileKind::folder || !is_version_folder(apps, slug, name)) {
            product.other_bytes =
                add(product.other_bytes, entry.kind == platform::FileKind::folder
                                             ? add(entry.allocated, tree_bytes(folder / entry.name))
                                             : entry.allocated);
            continue;
        }
        // tree_bytes counts only the entries inside, so the folder's own allocation is added here.
        product.versions.push_back(
            VersionOnDisk{name, add(entry.allocated, tree_bytes(folder / entry.name)),
                          installed(apps, slug, name)});
    }
    // Compared as text, not as numbers: "1.10" comes before "1.9".
    std::sort(product.versions.begin(), product.versions.end(),
              [](const VersionOnDisk& a, const VersionOnDisk& b) { return a.version < b.version; });
    return product;
}

}  // namespace zel_launcher::net
