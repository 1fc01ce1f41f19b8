#include "net/store/service_values.hpp"

#include <algorithm>

#include "net/core/ascii.hpp"
#include "net/core/paths.hpp"
#include "net/core/texts.hpp"
#include "net/store/product_store.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

bool is_ascii_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::unexpected<Error> unsafe(const std::string& value) {
    return fail(ErrorKind::unsafe_value, text::kUnsafePath + value);
}

}  // namespace

bool is_zip_name(std::string_view filename) {
    return ends_with_nocase(filename, ".zip");
}

Result<BuildPlaces> build_places(const Entitlement& product) {
    if (!product.latest) return fail(ErrorKind::missing, text::kNoBuild);
    BuildPlaces places{build_version(product), std::nullopt};
    // Slug and version name one folder each; a value that would leave the products folder, or
    // take a name of the store's own, names no place of ours.
    if (!is_plain_name(product.slug)) return unsafe(product.slug);
    if (!is_plain_name(places.version) || is_store_name(places.version))
        return unsafe(places.version);
    const std::string& filename = product.latest->filename;
    if (!is_zip_name(filename)) {
        places.single_file = confined_path(filename);
        // Saved as the marker, the build would be lost and the folder would look complete.
        if (!places.single_file || places.single_file->empty() ||
            is_reserved_top_name(*places.single_file, kInstalledMarker))
            return unsafe(filename);
    }
    return places;
}

const std::string& executable_name(const Entitlement& product) {
    static const std::string none;
    if (!is_ascii_blank(product.entrypoint)) return product.entrypoint;
    return product.latest ? product.latest->filename : none;
}

Result<fs::path> executable_relative(const Entitlement& product) {
    const std::string& name = executable_name(product);
    auto relative = confined_path(name);
    if (!relative) return unsafe(name);
    return std::move(*relative);
}

bool names_places_of_ours(const Entitlement& product) {
    if (!build_places(product)) return false;
    auto exe = executable_relative(product);
    return exe && !exe->empty();
}

}  // namespace zel_launcher::net
