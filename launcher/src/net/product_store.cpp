#include "net/product_store.hpp"

#include "net/paths.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

fs::path apps_dir() {
    auto data = platform::data_dir();
    if (!data) platform::fatal("no home dir");
    return *data / "apps";
}

fs::path product_dir(std::string_view slug, std::string_view version) {
    return apps_dir() / fs::path(std::string(slug)) / fs::path(std::string(version));
}

bool installed(std::string_view slug, std::string_view version) {
    // A slug or version that would name a place outside the products folder is never a build
    // of ours.
    if (!is_plain_name(slug) || !is_plain_name(version)) return false;
    fs::path marker = product_dir(slug, version) / kInstalledMarker;
    // One status query, links followed; a file, a folder or anything else counts.
    std::error_code ec;
    return fs::exists(marker, ec);
}

void open_folder(const fs::path& folder) {
    // The folder comes from service values (slug, version); never create or open anything
    // outside the products folder because of them.
    fs::path relative = folder.lexically_normal().lexically_relative(apps_dir().lexically_normal());
    if (relative.empty() || *relative.begin() == "..") return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    platform::open_in_file_manager(folder);
}

}  // namespace zel_launcher::net
