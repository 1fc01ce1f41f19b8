#include "net/store/install.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "net/core/buffer.hpp"
#include "net/store/body_writer.hpp"
#include "net/store/digest.hpp"
#include "net/core/files.hpp"
#include "net/core/paths.hpp"
#include "net/store/product_store.hpp"
#include "net/resume.hpp"
#include "net/texts.hpp"
#include "net/zip/extract.hpp"
#include "net/zip/reader.hpp"
#include "net/store/download_file.hpp"
#include "platform/disk.hpp"
#include "platform/sha256.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// An entrypoint of ASCII blanks only names no file: the build's file is started instead.
bool is_ascii_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

bool is_zip_name(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
}

bool exists_following_links(const fs::path& path) {
    return platform::file_status(path).kind != platform::FileKind::none;
}

// "2,5 ГБ", "300 МБ": a size as the notice tells it, in binary units.
std::string space_size(std::uint64_t bytes) {
    constexpr const char* kUnits[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (unit < 4 && value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    char buf[48];
    if (unit > 0 && value < 100.0) {
        // Rounded up, so that "needed" never reads as less than it is.
        const auto tenths = static_cast<unsigned long long>(std::ceil(value * 10.0));
        std::snprintf(buf, sizeof buf, "%llu,%llu %s", tenths / 10, tenths % 10, kUnits[unit]);
    } else {
        std::snprintf(buf, sizeof buf, "%llu %s",
                      static_cast<unsigned long long>(std::ceil(value)), kUnits[unit]);
    }
    return buf;
}

// Ends the install before a byte is written when the disk of `folder` cannot hold `needed`.
Result<void> room_for(const fs::path& folder, std::uint64_t needed) {
    const auto free = platform::free_space(folder);
    if (!free || *free >= needed) return {};  // unknown: the writes will tell
    return fail(ErrorKind::io, std::string(text::kNoSpace) + "нужно " + space_size(needed) +
                                   ", свободно " + space_size(*free));
}

// The executable of an installed build: the entrypoint, or the build's file when it is blank.
Result<fs::path> executable_in(const fs::path& dir, const Entitlement& product, const Latest& latest) {
    const std::string& exe_name =
        is_ascii_blank(product.entrypoint) ? latest.filename : product.entrypoint;
    auto relative = confined_path(exe_name);
    if (!relative) return fail(ErrorKind::unsafe_value, text::kUnsafePath + exe_name);
    fs::path exe = dir / *relative;
    if (relative->empty() || !exists_following_links(exe))
        return fail(ErrorKind::missing, text::kExecutableNotFound + exe_name);
    return exe;
}

// What the archive's entries take unpacked, by its central directory; 0 when it is no archive
// (the extraction then says why).
std::uint64_t unpacked_size(std::span<const std::uint8_t> archive) {
    auto zip = zip::Archive::open(archive);
    if (!zip) return 0;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < zip->size(); ++i) {
        const std::uint64_t size = zip->info(i).uncompressed_size;
        total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
    return total;
}

}  // namespace

Result<fs::path> ensure_binary(const Client& client, const fs::path& apps, const std::string& token,
                               const Entitlement& product, const Reporter& report,
                               std::stop_token stop, const StepReporter& step) {
    auto say = [&](const char* text) {
        if (report) report(text);
    };
    if (!product.latest) return fail(ErrorKind::missing, text::kNoBuild);
    const Latest& latest = *product.latest;
    const std::string version = build_version(product);

    // Slug and version name one folder each; a value that would leave the products folder
    // names no place of ours.
    if (!is_plain_name(product.slug)) return fail(ErrorKind::unsafe_value, text::kUnsafePath + product.slug);
    if (!is_plain_name(version)) return fail(ErrorKind::unsafe_value, text::kUnsafePath + version);
    const fs::path dir = product_dir(apps, product.slug, version);

    if (!installed(apps, product.slug, version)) {
        const bool archive = is_zip_name(latest.filename);
        std::optional<fs::path> single_file;
        if (!archive) {
            single_file = confined_path(latest.filename);
            // Saved as the marker, the build would be lost and the folder would look complete.
            if (!single_file || single_file->empty() ||
                is_reserved_top_name(*single_file, kInstalledMarker))
                return fail(ErrorKind::unsafe_value, text::kUnsafePath + latest.filename);
        }

        say(text::kDownloading);
        // One install of a product at a time, across launchers: the lock is the system's, so
        // one left by a process that died holds nothing.
        const fs::path product_folder = apps / platform::path_from_utf8(product.slug);
        if (auto made = platform::create_folders(product_folder); !made)
            return fail(ErrorKind::io, text::kFs + made.error());
        auto lock = platform::FileLock::try_lock(product_folder / ".lock");
        if (!lock) return fail(ErrorKind::io, text::kFs + lock.error());
        if (!*lock) return fail(ErrorKind::other, text::kInstallRunning);
        // The other launcher may have finished it while this one asked.
        if (installed(apps, product.slug, version)) return executable_in(dir, product, latest);

        const AnnouncedBuild announced{version, latest.size, latest.sha256};
        auto download = DownloadFile::open(product_folder, announced);
        if (!download) return std::unexpected(std::move(download.error()));
        platform::Sha256 digest;
        if (!digest.ready()) return fail(ErrorKind::other, std::string(text::kReadError) + "sha256");
        const auto size = latest.size > 0 ? std::optional<std::uint64_t>(latest.size) : std::nullopt;
        const bool complete = size && download->have() == *size;
        if (size && download->have() < *size)
            if (auto room = room_for(product_folder, *size - download->have()); !room) return std::unexpected(std::move(room.error()));
        // The part kept from an earlier run is hashed again: the digest must cover the body
        // as it lies on the disk.
        if (download->have() > 0) {
            if (step) step(StepProgress{StepProgress::Step::download, download->have(), size});
            bool hashed = true;
            auto read = download->read_all([&](std::span<const std::uint8_t> bytes) {
                return hashed = digest.update(bytes.data(), bytes.size());
            });
            if (!read) return std::unexpected(std::move(read.error()));
            if (!hashed) return fail(ErrorKind::other, std::string(text::kReadError) + "sha256");
        }

        std::optional<std::string> hex;  // the digest of the whole body
        if (!complete) {
            BodyWriter body(*download, std::move(digest));
            Request request;
            request.method = "GET";
            request.url = base() + "/api/v1/products/" + product.slug + "/download?version=" + version;
            request.bearer_token = token;
            request.stop = stop;

            std::optional<Error> write_failure;
            BodySink sink;
            sink.on_head = [&](const ResponseHead& head) {
                // A whole body: whatever was kept goes, and the digest starts again.
                if (auto begun = download->start_over(validator_of(head), head.content_length);
                    !begun) {
                    write_failure = std::move(begun.error());
                    return false;
                }
                if (head.content_length)
                    if (auto room = room_for(product_folder, *head.content_length); !room) {
                        write_failure = std::move(room.error());
                        return false;
                    }
                body.restart();
                return body.hashing();
            };
            sink.on_data = [&](const char* data, std::size_t n) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
                if (auto added = body.add({bytes, n}); !added) {
                    write_failure = std::move(added.error());
                    return false;
                }
                return true;
            };
            ByteProgress on_bytes;
            if (step)
                on_bytes = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                    step(StepProgress{StepProgress::Step::download, received, total});
                };
            const std::optional<Partial> partial = download->partial();
            auto status = send_resuming(client, request, sink, on_bytes, {},
                                        partial ? &*partial : nullptr);
            // Whatever happened, what arrived stays on the disk for the next install.
            body.flush();
            (void)download->close();
            if (write_failure) return std::unexpected(std::move(*write_failure));
            if (!status) {
                if (status.error().kind == HttpFailure::Cancelled)
                    return fail(ErrorKind::cancelled, status.error().describe());
                // Once the response head is in, a failure is one of reading the body.
                if (status.error().after_head())
                    return fail(ErrorKind::response, text::kReadError + status.error().describe());
                return fail(ErrorKind::network, text::kDownloadError + status.error().describe());
            }
            if (!is_success(*status))
                return fail(ErrorKind::http_status, text::kServerStatus + status_line(*status));
            hex = body.finish_hex();
        } else {
            (void)download->close();
            hex = digest.finish_hex();
        }
        if (!hex) return fail(ErrorKind::other, std::string(text::kReadError) + "sha256");

        say(text::kVerifying);
        if (*hex != latest.sha256) {
            // Complete, and not the build announced: nothing of it is kept.
            download->remove();
            return fail(ErrorKind::integrity, text::kChecksumMismatch);
        }

        say(text::kInstalling);
        if (auto made = platform::create_folders(dir); !made)
            return fail(ErrorKind::io, text::kFs + made.error());
        Result<void> written;
        if (archive) {
            auto mapped = platform::MappedFile::open(download->path());
            if (!mapped) return fail(ErrorKind::io, text::kFs + mapped.error());
            if (auto room = room_for(dir, unpacked_size(mapped->bytes())); !room)
                return std::unexpected(std::move(room.error()));
            EntryProgress on_entry;
            if (step)
                on_entry = [&](std::size_t done, std::size_t total) {
                    step(StepProgress{StepProgress::Step::unpack, done, total});
                };
            written = PendingExtraction(std::move(*mapped), dir, stop, on_entry).write();
        } else if (auto moved = platform::replace_file(download->path(), dir / *single_file); !moved) {
            written = fail(ErrorKind::io, text::kFs + moved.error());
        }
        if (!written) return std::unexpected(std::move(written.error()));
        // The marker is written last, so an interrupted install never looks complete. Without
        // it the build still runs now; the next start finds it not installed and fetches it
        // again, which is all a missing marker can cost.
        if (auto marker = write_whole_file(dir / kInstalledMarker, {}); !marker) {
            // Nothing to tell the user: the install itself succeeded.
        }
        download->remove();
    }

    return executable_in(dir, product, latest);
}

}  // namespace zel_launcher::net
