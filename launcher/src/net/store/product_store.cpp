#include "net/store/product_store.hpp"

#include "net/core/ascii.hpp"
#include "net/core/paths.hpp"
#include "net/core/texts.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

bool is_store_name(std::string_view version) {
    return starts_with_nocase(version, kStorePrefix);
}

fs::path lock_in(const fs::path& product_folder) {
    return product_folder / ".zel-lock";
}

Result<void> no_folder_at(const fs::path& path) {
    if (platform::link_status(path).kind == platform::FileKind::folder)
        return fail(ErrorKind::io, text::kFolderInTheWay + platform::path_to_utf8(path));
    return {};
}

fs::path product_dir(const fs::path& apps, std::string_view slug, std::string_view version) {
    return apps / platform::path_from_utf8(slug) / platform::path_from_utf8(version);
}

bool is_version_folder(const fs::path& apps, std::string_view slug, std::string_view version) {
    // A slug or version that would name a place outside the products folder, or a name of the
    // store's own, is never a build of ours.
    if (!is_plain_name(slug) || !is_plain_name(version) || is_store_name(version)) return false;
    // The product's folder too: a link in its place leads out of the products folder.
    const fs::path product_folder = apps / platform::path_from_utf8(slug);
    return platform::link_status(product_folder).kind == platform::FileKind::folder &&
           platform::link_status(product_folder / platform::path_from_utf8(version)).kind ==
               platform::FileKind::folder;
}

bool installed(const fs::path& apps, std::string_view slug, std::string_view version) {
    if (!is_version_folder(apps, slug, version)) return false;
    // One status query of the marker, links followed; a file, a folder or anything else counts.
    return platform::file_status(product_dir(apps, slug, version) / kInstalledMarker).kind !=
           platform::FileKind::none;
}

void open_folder(const fs::path& apps, const fs::path& folder,
                 const std::function<void(const fs::path&)>& open) {
    // The folder comes from service values (slug, version); never create or open anything
    // outside the products folder because of them.
    // Compared step by step rather than normalised: the lexical normal form would spoil an
    // extended-length path ("\\?\C:\..." loses a backslash) and match nothing.
    auto f = folder.begin();
    for (auto a = apps.begin(); a != apps.end(); ++a, ++f)
        if (f == folder.end() || *a != *f) return;
    if (f == folder.end()) return;  // the products folder itself
    for (; f != folder.end(); ++f)
        if (!is_plain_name(platform::path_to_utf8(*f))) return;
    (void)platform::create_folders(folder);
    if (open) {
        open(folder);
    } else {
        platform::open_in_file_manager(folder);
    }
}

}  // namespace zel_launcher::net
