#include "net/zip/extract.hpp"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "net/fs_util.hpp"
#include "net/paths.hpp"
#include "net/texts.hpp"
#include "net/zip/reader.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> zip_error(const std::string& reason) {
    return std::unexpected(text::kZip + reason);
}

Result<void> extract_all(std::span<const std::uint8_t> archive, const fs::path& dest) {
    auto zip = zip::Archive::open(archive);
    if (!zip) return zip_error(zip.error());

    // Entries come mostly grouped by folder, so one creation per run of siblings is enough.
    std::optional<fs::path> last_parent;
    // One decode buffer for all entries: its pages are touched once, not once per entry.
    net::Buffer scratch;
    for (std::size_t i = 0; i < zip->size(); ++i) {
        auto file = zip->by_index(i);
        if (!file) return zip_error(file.error());
        auto relative = confined_path(file->name());
        if (!relative) continue;
        fs::path target = dest / *relative;
        std::error_code ignored;
        if (file->is_dir()) {
            fs::create_directories(target, ignored);
            continue;
        }
        fs::path parent = target.parent_path();
        if (parent != last_parent) {
            fs::create_directories(parent, ignored);
            last_parent = std::move(parent);
        }
        auto content = file->read_into(scratch);
        if (!content) return zip_error(content.error());
        if (auto written = write_whole_file(target, *content); !written) return written;
    }
    return {};
}

}  // namespace

Result<void> extract_zip(std::span<const std::uint8_t> archive, const fs::path& dest) {
    try {
        return extract_all(archive, dest);
    } catch (const std::bad_alloc&) {
        return zip_error(std::string(zip::kIoError) + "Out of memory");
    } catch (const std::exception& e) {
        // A path the system cannot represent, say; the worker must get a text, not a crash.
        return zip_error(std::string(zip::kIoError) + e.what());
    }
}

}  // namespace zel_launcher::net
