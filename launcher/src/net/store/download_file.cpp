/*
 * Keeps a partly received body on disk beside a JSON record, so that a later run can ask for the
 * missing bytes alone. open() decides from the record whether the bytes stay, and start_over()
 * empties the file and records the new body before append() fills it. have_, validator_ and total_
 * mirror what is on disk, and partial() offers a continuation from them. close() and remove() give
 * up the file handle, so start_over(), append() and reading must come before either.
 */
#include "net/store/download_file.hpp"

#include <nlohmann/json.hpp>

#include "net/core/files.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::unexpected<Error> fs_error(const std::string& system_text) {
    return fail(ErrorKind::io, text::kFs + system_text);
}

// The record, read as the session file is: a plain file of a few hundred bytes, no more.
std::optional<std::string> read_record(const fs::path& path) {
    return platform::read_small_file(path, 64 * 1024);
}

}  // namespace

fs::path DownloadFile::file_in(const fs::path& product_folder) {
    return product_folder / ".download";
}

fs::path DownloadFile::record_in(const fs::path& product_folder) {
    return product_folder / ".download.json";
}

Result<DownloadFile> DownloadFile::open(const fs::path& product_folder, const AnnouncedBuild& build) {
    // What the record says of the part, when it is of this very build and can be continued.
    std::optional<Validator> validator;
    std::optional<std::uint64_t> total;
    const fs::path record = record_in(product_folder);
    if (auto text = read_record(record)) {
        // Parsing does not throw here: malformed text gives a discarded value, which is_object()
        // turns away. A missing key or a wrong type still throws, from at() or get().
        const json j = json::parse(*text, nullptr, false);
        try {
            if (j.is_object() && j.at("version") == build.version && j.at("size") == build.size &&
                j.at("sha256") == build.sha256 && j.at("validator").is_string() &&
                !j.at("validator").get<std::string>().empty()) {
                validator = Validator{j.at("validator").get<std::string>(),
                                      j.at("by_etag").get<bool>()};
                if (j.contains("total") && j.at("total").is_number_unsigned())
                    total = j.at("total").get<std::uint64_t>();
            }
        } catch (const json::exception&) {
            validator.reset();  // a record of another shape: nothing kept
        }
    }
    auto file = platform::GrowingFile::open(file_in(product_folder));
    if (!file) return fs_error(file.error());
    DownloadFile download(product_folder, build, std::move(*file));
    auto size = download.file_->size();
    if (!size) return fs_error(size.error());
    // A file longer than the recorded total cannot be a part of that body: with a total of 1000,
    // 700 or 1000 bytes are kept, 1001 are not.
    const bool keeps = validator && total && *size <= *total;
    if (keeps) {
        download.have_ = *size;
        download.validator_ = validator;
        download.total_ = total;
        return download;
    }
    // Another build's part, or one that cannot be continued: it goes, and the record with it.
    (void)platform::remove_file(record);
    if (*size != 0)
        if (auto cut = download.file_->truncate(0); !cut) return fs_error(cut.error());
    // have_ is still 0 and no validator is set, so partial() yields nothing.
    return download;
}

std::optional<Partial> DownloadFile::partial() const {
    if (have_ == 0 || !validator_ || !total_) return std::nullopt;
    return Partial{have_, *total_, *validator_};
}

Result<void> DownloadFile::start_over(const std::optional<Validator>& validator,
                                      std::optional<std::uint64_t> length) {
    // The old record goes first: a file that is being emptied is never described by it.
    (void)platform::remove_file(record_path_);
    if (auto cut = file_->truncate(0); !cut) return fs_error(cut.error());
    have_ = 0;
    validator_ = validator;
    total_ = length;
    // open() keeps a part only when it finds both values, so a record lacking either would be of
    // no use.
    if (validator_ && total_) return write_record();
    return {};
}

// Needs validator_ and total_ to be set; both are dereferenced unchecked.
Result<void> DownloadFile::write_record() const {
    const json record = {{"version", build_.version}, {"size", build_.size},
                         {"sha256", build_.sha256},   {"validator", validator_->value},
                         {"by_etag", validator_->by_etag}, {"total", *total_}};
    const std::string text = record.dump();
    // The text is completed under a temporary name, so a write that fails midway leaves no
    // half-written record under the real one.
    fs::path temp = record_path_;
    temp += ".tmp";
    if (auto written = write_whole_file(
            temp, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        !written)
        return written;
    if (auto moved = platform::replace_file(temp, record_path_); !moved) return fs_error(moved.error());
    return {};
}

Result<void> DownloadFile::append(std::span<const std::uint8_t> bytes) {
    if (auto written = file_->append(bytes); !written) return fs_error(written.error());
    // Counted only after the write succeeded, so a failed append leaves have_ as it was.
    have_ += bytes.size();
    return {};
}

// May yield fewer bytes than asked for; read_all() advances by the count returned and stops at 0.
Result<std::size_t> DownloadFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const {
    auto n = file_->read_at(offset, into);
    if (!n) return fs_error(n.error());
    return *n;
}

Result<void> DownloadFile::close() {
    if (!file_) return {};
    auto closed = file_->close();
    // Dropped even when closing failed, so a second close() finds no handle and succeeds.
    file_.reset();
    if (!closed) return fs_error(closed.error());
    return {};
}

void DownloadFile::remove() {
    // The handle goes first, since Windows can refuse to delete a file that is still open. After
    // close() this does nothing, and the stored paths still serve the removal.
    file_.reset();
    (void)platform::remove_file(record_path_);
    (void)platform::remove_file(file_path_);
}

}  // namespace zel_launcher::net
