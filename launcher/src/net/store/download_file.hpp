#pragma once
// The file a build downloads into, one per product beside its version folders, with a small
// record of which build it holds and what guards a request for its rest. It outlives the
// launcher: the next install of the same announced build continues it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "net/core/error.hpp"
#include "net/service/resume.hpp"
#include "platform/disk.hpp"

namespace zel_launcher::net {

// The build as the service announced it.
struct AnnouncedBuild {
    std::string version;
    std::int64_t size = 0;
    std::string sha256;
    bool operator==(const AnnouncedBuild&) const = default;
};

class DownloadFile {
  public:
    // In product_folder (which exists): the file ".zel-download" and its record
    // ".zel-download.json". The store's own names all begin with ".zel-", which no version may
    // take (see is_store_name).
    static std::filesystem::path file_in(const std::filesystem::path& product_folder);
    static std::filesystem::path record_in(const std::filesystem::path& product_folder);

    // The download of `build`: a part kept of the very same build, with a record that reads
    // and a validator to guard its rest, is continued; anything else there (another build, a
    // damaged record, a part that cannot be resumed) is removed and the file starts empty. A
    // link, pipe or other non-file in place of the file or its record is removed and replaced;
    // a folder there ends the install with a text that names it.
    [[nodiscard]] static Result<DownloadFile> open(const std::filesystem::path& product_folder,
                                                   const AnnouncedBuild& build);
    // When the record names `build`, its download is removed: what an install ended between
    // its marker and its clean-up left.
    static void remove_if_of(const std::filesystem::path& product_folder,
                             const AnnouncedBuild& build);
    // Removes the download in product_folder, whichever build it holds: the file first, so that
    // a removal cut short leaves the record by which the next start finishes it.
    static void remove_in(const std::filesystem::path& product_folder);

    // Bytes of the body in the file.
    std::uint64_t have() const { return have_; }
    // What a request for the rest needs, when the part can be continued.
    std::optional<Partial> partial() const;

    // A whole body begins: the file is emptied and the record names its validator (without
    // one, what arrives cannot be continued by a later run) and its length.
    [[nodiscard]] Result<void> start_over(const std::optional<Validator>& validator,
                                          std::optional<std::uint64_t> length);
    [[nodiscard]] Result<void> append(std::span<const std::uint8_t> bytes);
    // Reads the part there is, front to back, in pieces; `visit` returning false ends it.
    template <class Visit>
    [[nodiscard]] Result<void> read_all(Visit&& visit) const;

    // The file stays open from the first byte to the last use, so that what is mapped or
    // moved is the file that was hashed.
    [[nodiscard]] Result<platform::MappedFile> map() const;
    // False when the file at the download's name is no longer the one written (Linux).
    [[nodiscard]] Result<bool> move_to(const std::filesystem::path& to);
    // Size and time of the last write: compared after use, it tells that nobody wrote to the
    // file meanwhile (on Windows nobody can while it is open).
    [[nodiscard]] Result<platform::GrowingFile::Stamp> stamp() const;
    // Closes the file, keeping file and record for the next install; a write error the
    // system reports only now is the result.
    [[nodiscard]] Result<void> close();
    // Closes the file and removes it and its record (see remove_in).
    void remove();

    const std::filesystem::path& path() const { return file_path_; }

  private:
    DownloadFile(std::filesystem::path folder, AnnouncedBuild build, platform::GrowingFile file)
        : file_path_(file_in(folder)),
          record_path_(record_in(folder)),
          build_(std::move(build)),
          file_(std::move(file)) {}
    Result<void> write_record() const;
    [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset,
                                              std::span<std::uint8_t> into) const;

    std::filesystem::path file_path_, record_path_;
    AnnouncedBuild build_;
    std::optional<platform::GrowingFile> file_;
    std::uint64_t have_ = 0;
    std::optional<Validator> validator_;
    std::optional<std::uint64_t> total_;
};

template <class Visit>
Result<void> DownloadFile::read_all(Visit&& visit) const {
    std::string piece(std::size_t{1} << 20, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(piece.data());
    for (std::uint64_t offset = 0; offset < have_;) {
        auto n = read_at(offset, {bytes, piece.size()});
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        if (!visit(std::span<const std::uint8_t>(bytes, *n))) break;
        offset += *n;
    }
    return {};
}

}  // namespace zel_launcher::net
