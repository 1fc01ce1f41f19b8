#include "net/store/file_list.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

#include "net/core/paths.hpp"
#include "platform/platform.hpp"
#include "platform/tree.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr int kFormat = 1;
// A list of a million files is about a hundred megabytes; anything larger is not ours.
constexpr std::size_t kListMax = std::size_t{256} << 20;
// Longer than the longest path Windows can open at all.
constexpr std::size_t kPathMax = 32767;

bool is_folder_name(std::string_view name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::string generic_utf8(const fs::path& relative) {
    std::string text = platform::path_to_utf8(relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The path of a listed file, by the rules of the archive's entry names; nullopt for one that
// names no file inside the version folder.
std::optional<fs::path> relative_of(std::string_view name) {
    if (name.size() > kPathMax || is_folder_name(name)) return std::nullopt;
    auto relative = confined_path(name);
    if (!relative || relative->empty() || is_reserved_top_name(*relative, kInstalledMarker))
        return std::nullopt;
    return relative;
}

bool is_lower_hex_digest(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

fs::path file_list_in(const fs::path& product_folder, std::string_view version) {
    return product_folder /
           platform::path_from_utf8(".zel-files-" + std::string(version) + ".json");
}

FileList list_of_archive(const zip::Archive& archive) {
    FileList list;
    std::unordered_map<std::string, std::size_t> at;  // path -> place in the list
    for (std::size_t i = 0; i < archive.size(); ++i) {
        const zip::EntryInfo& info = archive.info(i);
        auto relative = relative_of(info.name);
        if (!relative) continue;
        ListedFile file{generic_utf8(*relative), std::move(*relative), info.uncompressed_size,
                        info.crc32};
        auto [place, fresh] = at.emplace(file.path, list.files.size());
        if (fresh)
            list.files.push_back(std::move(file));
        else
            list.files[place->second] = std::move(file);
    }
    return list;
}

std::optional<std::string> listed_path(const zip::EntryInfo& entry) {
    auto relative = relative_of(entry.name);
    if (!relative) return std::nullopt;
    return generic_utf8(*relative);
}

FileList list_of_single(const fs::path& relative, std::uint64_t size, std::string sha256) {
    FileList list;
    list.files.push_back(ListedFile{generic_utf8(relative), relative, size, 0});
    list.sha256 = std::move(sha256);
    return list;
}

Result<void> keep_file_list(const fs::path& product_folder, std::string_view version,
                            const FileList& list) {
    const fs::path path = file_list_in(product_folder, version);
    // Written out by hand: a build of a hundred thousand files would otherwise make as many
    // JSON objects first. Only the paths need the writer's escaping.
    std::string text = "{\"format\":" + std::to_string(kFormat);
    if (list.build) text += ",\"build\":" + json(*list.build).dump();
    if (list.sha256) text += ",\"sha256\":" + json(*list.sha256).dump();
    text += ",\"files\":[";
    text.reserve(text.size() + list.files.size() * 64);
    for (std::size_t i = 0; i < list.files.size(); ++i) {
        const ListedFile& f = list.files[i];
        if (i > 0) text += ',';
        text += "{\"path\":";
        text += json(f.path).dump(-1, ' ', false, json::error_handler_t::replace);
        text += ",\"size\":";
        text += std::to_string(f.size);
        if (!list.sha256) {
            text += ",\"crc32\":";
            text += std::to_string(f.crc32);
        }
        text += '}';
    }
    text += "]}";

    fs::path temp = path;
    temp += ".tmp";
    auto failed = [&](const std::string& why) {
        (void)platform::remove_entry(temp);
        (void)platform::remove_entry(path);
        return fs_failure(why);
    };
    // Made anew, never opened through whatever stands at the name.
    auto out = platform::OutFile::create_new(temp);
    if (!out) return failed(out.error());
    auto written = out->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    auto closed = out->close();
    if (!written) return failed(written.error());
    if (!closed) return failed(closed.error());
    if (auto moved = platform::replace_file(temp, path); !moved) return failed(moved.error());
    return {};
}

std::optional<FileList> read_file_list(const fs::path& product_folder, std::string_view version) {
    auto text = platform::read_small_file(file_list_in(product_folder, version), kListMax);
    if (!text) return std::nullopt;
    const json record = json::parse(*text, nullptr, false);
    if (!record.is_object()) return std::nullopt;
    try {
        if (record.at("format") != kFormat || !record.at("files").is_array()) return std::nullopt;
        FileList list;
        if (record.contains("build")) {
            const std::string digest = record.at("build").get<std::string>();
            if (!is_lower_hex_digest(digest)) return std::nullopt;
            list.build = digest;
        }
        if (record.contains("sha256")) {
            const std::string digest = record.at("sha256").get<std::string>();
            if (!is_lower_hex_digest(digest)) return std::nullopt;
            list.sha256 = digest;
        }
        for (const json& entry : record.at("files")) {
            const std::string path = entry.at("path").get<std::string>();
            auto relative = relative_of(path);
            if (!relative || !entry.at("size").is_number_unsigned()) return std::nullopt;
            ListedFile file{path, std::move(*relative), entry.at("size").get<std::uint64_t>(), 0};
            if (!list.sha256) {
                const json& crc = entry.at("crc32");
                if (!crc.is_number_unsigned() || crc.get<std::uint64_t>() > 0xFFFFFFFFu)
                    return std::nullopt;
                file.crc32 = static_cast<std::uint32_t>(crc.get<std::uint64_t>());
            }
            list.files.push_back(std::move(file));
        }
        // A single file's digest covers exactly one file.
        if (list.sha256 && list.files.size() != 1) return std::nullopt;
        return list;
    } catch (const json::exception&) {
        return std::nullopt;  // a field missing or of another type
    }
}

}  // namespace zel_launcher::net
