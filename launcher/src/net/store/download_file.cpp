#include "net/store/download_file.hpp"

#include <nlohmann/json.hpp>

#include "net/store/product_store.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The record, read as the session file is: a plain file of a few hundred bytes, no more.
std::optional<std::string> read_record(const fs::path& path) {
    return platform::read_small_file(path, 64 * 1024);
}

fs::path temp_of(const fs::path& record) {
    fs::path temp = record;
    temp += ".tmp";
    return temp;
}

// Launchers before the store's names began with ".zel-" kept the download as ".download" and
// ".download.json"; a part they left is taken over rather than left on the disk for good. Only
// plain files move: a folder of that name is an old version's.
void take_over_earlier_names(const fs::path& folder) {
    const fs::path file = folder / ".download", record = folder / ".download.json";
    if (platform::link_status(record).kind != platform::FileKind::file ||
        platform::link_status(file).kind != platform::FileKind::file ||
        platform::link_status(DownloadFile::file_in(folder)).kind != platform::FileKind::none)
        return;
    if (platform::replace_file(file, DownloadFile::file_in(folder)))
        (void)platform::replace_file(record, DownloadFile::record_in(folder));
}

// What the record says of the part, when it is of this very build and can be continued.
struct Kept {
    Validator validator;
    std::uint64_t total = 0;
};
std::optional<Kept> kept_of(const fs::path& record, const AnnouncedBuild& build) {
    auto text = read_record(record);
    if (!text) return std::nullopt;
    const json j = json::parse(*text, nullptr, false);
    try {
        if (j.is_object() && j.at("version") == build.version && j.at("size") == build.size &&
            j.at("sha256") == build.sha256 && j.at("validator").is_string() &&
            !j.at("validator").get<std::string>().empty() && j.at("total").is_number_unsigned())
            return Kept{
                Validator{j.at("validator").get<std::string>(), j.at("by_etag").get<bool>()},
                j.at("total").get<std::uint64_t>()};
    } catch (const json::exception&) {
        // A record of another shape: nothing kept.
    }
    return std::nullopt;
}

}  // namespace

fs::path DownloadFile::file_in(const fs::path& product_folder) {
    return product_folder / ".zel-download";
}

fs::path DownloadFile::record_in(const fs::path& product_folder) {
    return product_folder / ".zel-download.json";
}

Result<DownloadFile> DownloadFile::open(const fs::path& product_folder,
                                        const AnnouncedBuild& build) {
    const fs::path record = record_in(product_folder);
    for (const fs::path& own : {file_in(product_folder), record, temp_of(record)})
        if (auto free = no_folder_at(own); !free) return std::unexpected(std::move(free.error()));
    take_over_earlier_names(product_folder);
    const std::optional<Kept> kept = kept_of(record, build);
    auto file = platform::GrowingFile::open(file_in(product_folder));
    if (!file) return fs_failure(file.error());
    DownloadFile download(product_folder, build, std::move(*file));
    auto size = download.file_->size();
    if (!size) return fs_failure(size.error());
    if (kept && *size <= kept->total) {
        download.have_ = *size;
        download.validator_ = kept->validator;
        download.total_ = kept->total;
        return download;
    }
    // Another build's part, or one that cannot be continued: it goes, and the record with it.
    (void)platform::remove_file(record);
    if (auto cut = download.file_->renew(); !cut) return fs_failure(cut.error());
    return download;
}

void DownloadFile::remove_if_of(const fs::path& product_folder, const AnnouncedBuild& build) {
    const fs::path record = record_in(product_folder);
    auto text = read_record(record);
    if (!text) return;
    const json j = json::parse(*text, nullptr, false);
    if (!j.is_object() || !j.contains("version") || j["version"] != build.version ||
        !j.contains("size") || j["size"] != build.size || !j.contains("sha256") ||
        j["sha256"] != build.sha256)
        return;
    remove_in(product_folder);
}

std::optional<Partial> DownloadFile::partial() const {
    if (have_ == 0 || !validator_ || !total_) return std::nullopt;
    return Partial{have_, *total_, *validator_};
}

Result<void> DownloadFile::start_over(const std::optional<Validator>& validator,
                                      std::optional<std::uint64_t> length) {
    // The old record goes first: a file that is being emptied is never described by it.
    (void)platform::remove_file(record_path_);
    if (auto cut = file_->renew(); !cut) return fs_failure(cut.error());
    have_ = 0;
    validator_ = validator;
    total_ = length;
    if (validator_ && total_) return write_record();
    return {};
}

Result<void> DownloadFile::write_record() const {
    const json record = {{"version", build_.version},      {"size", build_.size},
                         {"sha256", build_.sha256},        {"validator", validator_->value},
                         {"by_etag", validator_->by_etag}, {"total", *total_}};
    const std::string text = record.dump();
    const fs::path temp = temp_of(record_path_);
    // Made anew, never opened through whatever stands at the name.
    auto out = platform::OutFile::create_new(temp);
    if (!out) return fs_failure(out.error());
    auto written = out->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    auto closed = out->close();
    if (!written || !closed) {
        (void)platform::remove_file(temp);
        return fs_failure(!written ? written.error() : closed.error());
    }
    if (auto moved = platform::replace_file(temp, record_path_); !moved)
        return fs_failure(moved.error());
    return {};
}

Result<void> DownloadFile::append(std::span<const std::uint8_t> bytes) {
    if (auto written = file_->append(bytes); !written) return fs_failure(written.error());
    have_ += bytes.size();
    return {};
}

Result<std::size_t> DownloadFile::read_at(std::uint64_t offset,
                                          std::span<std::uint8_t> into) const {
    auto n = file_->read_at(offset, into);
    if (!n) return fs_failure(n.error());
    return *n;
}

Result<platform::MappedFile> DownloadFile::map() const {
    auto mapped = platform::MappedFile::map(*file_);
    if (!mapped) return fs_failure(mapped.error());
    return std::move(*mapped);
}

Result<bool> DownloadFile::move_to(const fs::path& to) {
    auto moved = file_->move_to(to);
    if (!moved) return fs_failure(moved.error());
    // The download is the build now; its record describes nothing any more.
    if (*moved) (void)platform::remove_file(record_path_);
    return *moved;
}

Result<platform::GrowingFile::Stamp> DownloadFile::stamp() const {
    auto stamp = file_->stamp();
    if (!stamp) return fs_failure(stamp.error());
    return *stamp;
}

Result<void> DownloadFile::close() {
    if (!file_) return {};
    auto closed = file_->close();
    file_.reset();
    if (!closed) return fs_failure(closed.error());
    return {};
}

void DownloadFile::remove_in(const fs::path& product_folder) {
    if (platform::link_status(file_in(product_folder)).kind != platform::FileKind::folder)
        (void)platform::remove_file(file_in(product_folder));
    (void)platform::remove_file(record_in(product_folder));
}

void DownloadFile::remove() {
    file_.reset();
    (void)platform::remove_file(file_path_);
    (void)platform::remove_file(record_path_);
}

}  // namespace zel_launcher::net
