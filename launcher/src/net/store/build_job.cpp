#include "net/store/build_job.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "net/core/files.hpp"
#include "net/core/paths.hpp"
#include "net/service/outcome.hpp"
#include "net/service/resume.hpp"
#include "net/service/service.hpp"
#include "net/store/body_writer.hpp"
#include "net/store/download_file.hpp"
#include "net/store/early_unpack.hpp"
#include "net/store/file_list.hpp"
#include "net/store/product_record.hpp"
#include "net/store/product_store.hpp"
#include "net/store/service_values.hpp"
#include "net/store/space.hpp"
#include "net/core/texts.hpp"
#include "net/zip/extract.hpp"
#include "net/zip/reader.hpp"
#include "platform/disk.hpp"
#include "platform/platform.hpp"
#include "platform/sha256.hpp"
#include "platform/tree.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// The products folder may be reached through a link of the user's; below it, the product's
// and the version's folders are real ones, none reached through a link.
Result<void> make_store_folder(const fs::path& apps, const fs::path& folder) {
    if (auto made = platform::create_folders(apps); !made) return fs_failure(made.error());
    if (auto made = platform::create_folders_below(apps, folder); !made)
        return fs_failure(made.error());
    return {};
}

// The digest of the part kept from an earlier run, read back from the disk, so that the
// digest covers the body as it lies there. A stop ends it between pieces.
Result<platform::Sha256> hash_kept_part(const DownloadFile& download, std::stop_token stop) {
    platform::Sha256 digest;
    if (!digest.ready()) return fail(ErrorKind::other, std::string(text::kReadError) + "sha256");
    bool hashed = true;
    auto read = download.read_all([&](std::span<const std::uint8_t> bytes) {
        if (stop.stop_requested()) return false;
        return hashed = digest.update(bytes.data(), bytes.size());
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (stop.stop_requested()) return fail(ErrorKind::cancelled, text::kErrCancelled);
    if (!hashed) return fail(ErrorKind::other, std::string(text::kReadError) + "sha256");
    return digest;
}

// The download of one install: the request, the resume rules (send_resuming), the body into
// the download file and its digest beside the writing, and with `early` its entries decoded as
// they arrive.
class Fetch {
  public:
    Fetch(const Client& client, const std::string& token, const std::string& slug,
          const BuildPlan& plan, DownloadFile& download, std::stop_token stop,
          const StepReporter& step, EarlyUnpack* early)
        : client_(client),
          token_(token),
          slug_(slug),
          plan_(plan),
          download_(download),
          stop_(std::move(stop)),
          step_(step),
          early_(early) {}

    // The digest of the whole body, lowercase hex. With use_kept, a part kept from an earlier
    // run is continued; otherwise the download starts from its first byte.
    Result<std::string> run(bool use_kept) {
        if (!use_kept) {
            if (early_) early_->drop();  // nothing staged outlives the bytes it came from
            if (auto begun = download_.start_over(std::nullopt, std::nullopt); !begun)
                return std::unexpected(std::move(begun.error()));
        }
        carried_ = download_.have() > 0;
        const auto size =
            plan_.latest.size > 0 ? std::optional<std::uint64_t>(plan_.latest.size) : std::nullopt;
        if (size && download_.have() < *size)
            if (auto room = room_for(plan_.product_folder, *size - download_.have()); !room)
                return std::unexpected(std::move(room.error()));
        if (download_.have() > 0 && step_)
            step_(StepProgress{StepProgress::Step::download, download_.have(), size});
        // The kept part's entries are decoded again while it is hashed again, and then the
        // rest as it arrives: the bytes of both are in the file.
        const std::optional<Partial> partial = download_.partial();
        const bool whole = size && download_.have() == *size;
        if (early_ && !whole)
            early_->start(download_.have(), partial ? std::optional(partial->total) : std::nullopt);
        auto digest = hash_kept_part(download_, stop_);
        if (!digest) return std::unexpected(std::move(digest.error()));
        std::optional<std::string> hex;
        if (whole) {
            hex = digest->finish_hex();  // the whole body is there already
        } else {
            auto received = receive(std::move(*digest), partial);
            if (!received) return std::unexpected(std::move(received.error()));
            hex = std::move(*received);
        }
        if (!hex) return fail(ErrorKind::other, std::string(text::kReadError) + "sha256");
        return std::move(*hex);
    }

    // Whether the body began with a part kept from before and was never started over: a
    // mismatch may then be the kept part's, damaged on the disk.
    bool carried() const { return carried_; }

  private:
    Result<std::optional<std::string>> receive(platform::Sha256 digest,
                                               const std::optional<Partial>& partial) {
        BodyWriter body(download_, std::move(digest));
        Request request;
        request.method = "GET";
        request.url = download_url(slug_, plan_.version);
        request.bearer_token = token_;
        request.stop = stop_;

        std::optional<Error> write_failure;
        BodySink sink;
        sink.on_head = [&](const ResponseHead& head) {
            // A whole body: whatever was kept goes, and the digest starts again.
            carried_ = false;
            if (early_) early_->drop();
            if (auto begun = download_.start_over(validator_of(head), head.content_length);
                !begun) {
                write_failure = std::move(begun.error());
                return false;
            }
            if (head.content_length)
                if (auto room = room_for(plan_.product_folder, *head.content_length); !room) {
                    write_failure = std::move(room.error());
                    return false;
                }
            body.restart();
            if (early_) early_->start(0, head.content_length);
            return body.hashing();
        };
        sink.on_data = [&](const char* data, std::size_t n) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
            if (auto added = body.add({bytes, n}); !added) {
                write_failure = std::move(added.error());
                return false;
            }
            if (early_) early_->arrived(download_.have());
            return true;
        };
        ByteProgress on_bytes;
        if (step_)
            on_bytes = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                step_(StepProgress{StepProgress::Step::download, received, total});
            };
        auto status =
            send_resuming(client_, request, sink, on_bytes, {}, partial ? &*partial : nullptr);
        // Whatever happened, what arrived stays on the disk for the next install.
        body.flush();
        if (write_failure) {
            // A disk that filled while the body came says so as the check before it would.
            const std::uint64_t total = plan_.latest.size;
            const std::uint64_t have = download_.have();
            return std::unexpected(unless_disk_full(std::move(*write_failure), plan_.product_folder,
                                                    total > have ? total - have : 1));
        }
        if (!status)
            return std::unexpected(
                error_of(status.error(), text::kDownloadError, text::kReadError));
        if (!is_success(*status))
            return fail(ErrorKind::http_status, text::kServerStatus + status_line(*status));
        return body.finish_hex();
    }

    const Client& client_;
    const std::string& token_;
    const std::string& slug_;
    const BuildPlan& plan_;
    DownloadFile& download_;
    std::stop_token stop_;
    const StepReporter& step_;
    EarlyUnpack* early_;
    bool carried_ = false;
};

// Unpacks the archive or moves the single file into the version folder, from the very file
// that was hashed; `files` learns what it wrote, for the list kept beside the version. With
// `only`, the archive's other entries are left alone (a repair). With `early`, the entries it
// decoded while the body arrived and the directory confirms are moved in first, and the
// unpacking leaves them alone.
Result<void> place(const BuildPlan& plan, DownloadFile& download, std::stop_token stop,
                   const StepReporter& step, FileList& files, const std::string& sha256,
                   const std::function<EntryFilter(const zip::Archive&)>& choose = {},
                   EarlyUnpack* early = nullptr) {
    if (auto made = make_store_folder(plan.product_folder.parent_path(), plan.dir); !made)
        return made;
    if (plan.single_file) {
        // Not moved through a link on the way: the link goes, and the folder it stood for is
        // missing, as in a fresh version folder.
        const fs::path target = plan.dir / *plan.single_file;
        if (auto link = link_on_way(plan.dir, target))
            if (auto removed = platform::remove_entry(*link); !removed)
                return fs_failure(removed.error());
        auto moved = download.move_to(target);
        if (!moved) return std::unexpected(std::move(moved.error()));
        if (!*moved)
            return fail(ErrorKind::integrity, text::kChecksumMismatch);  // not what was hashed
        files = list_of_single(*plan.single_file, download.have(), sha256);
        files.build = sha256;
        return {};
    }
    auto mapped = download.map();
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    EntryFilter only;
    // What the files take on this disk, less what an earlier try left at their paths; no
    // archive at all: the extraction says why.
    auto zip = zip::Archive::open(mapped->bytes());
    if (zip && early) {
        auto moved = std::make_shared<std::vector<bool>>(early->move_into(*zip, plan.dir));
        if (std::find(moved->begin(), moved->end(), true) != moved->end())
            only = [moved](std::size_t i) { return !(*moved)[i]; };
    }
    if (zip) {
        const std::uint64_t unit =
            platform::allocation_unit(plan.dir).value_or(kUsualAllocationUnit);
        auto need = unpack_need(*zip, plan.dir, unit);
        if (!need) return std::unexpected(std::move(need.error()));
        if (auto room = room_for(plan.dir, *need); !room)
            return std::unexpected(std::move(room.error()));
        if (choose) only = choose(*zip);  // a repair: no early entries
    }
    EntryProgress on_entry;
    if (step)
        on_entry = [&](std::size_t done, std::size_t total) {
            step(StepProgress{StepProgress::Step::unpack, done, total});
        };
    PendingExtraction extraction(std::move(*mapped), plan.dir, std::move(stop), on_entry,
                                 std::move(only));
    // The list comes from the directory the digest covered, while the extraction's helpers
    // decode the first entries: it costs the install no time of its own. The mapping stays
    // whole until write() begins.
    if (zip) {
        files = list_of_archive(*zip);
        files.build = sha256;
    }
    auto written = extraction.write();
    if (!written && zip) {
        // A disk that filled while the files were written: what a new try still needs there.
        const std::uint64_t unit =
            platform::allocation_unit(plan.dir).value_or(kUsualAllocationUnit);
        auto need = unpack_need(*zip, plan.dir, unit);
        if (need)
            return std::unexpected(unless_disk_full(std::move(written.error()), plan.dir, *need));
    }
    return written;
}

// The marker is written last, so an interrupted install never looks complete; made anew, so
// that a link left at its name leads nowhere. Without it the build still runs now; the next start
// finds it not installed and fetches it again, which is all a missing marker can cost. The
// product's record goes beside it, for starts while the service cannot be reached.
void mark(const BuildPlan& plan, const Entitlement& product) {
    if (auto marker = write_whole_file(plan.dir / kInstalledMarker, {}); !marker) {
        // Nothing to tell the user: the install itself succeeded.
    }
    keep_product_record(plan.product_folder, product);
}

// The build fetched into the download file (continued where an earlier run left it) and
// checked against the announced digest; what was hashed, to tell after its use that nothing
// wrote to it meanwhile.
Result<platform::GrowingFile::Stamp> fetch_verified(const Client& client, const std::string& token,
                                                    const Entitlement& product,
                                                    const BuildPlan& plan, DownloadFile& download,
                                                    const Reporter& say, std::stop_token stop,
                                                    const StepReporter& step,
                                                    EarlyUnpack* early = nullptr) {
    Fetch fetch(client, token, product.slug, plan, download, stop, step, early);
    auto hex = fetch.run(true);
    // A body that began with a part kept from before and does not match may be the part's
    // fault (damaged on the disk): it is fetched whole once more before the mismatch counts.
    if (hex && *hex != plan.latest.sha256 && fetch.carried()) hex = fetch.run(false);
    // The body is whole (or will not be): no more decoding beside it, and nothing of the
    // staging touches the file from here on. The build announced lets an entry that is
    // nearly decoded end; anything else ends the staging at once.
    if (early) {
        if (hex && *hex == plan.latest.sha256)
            early->finish();
        else
            early->stop();
    }
    if (!hex) {
        (void)download.close();  // what arrived stays for the next install
        return std::unexpected(std::move(hex.error()));
    }

    say(text::kVerifying);
    if (*hex != plan.latest.sha256) {
        // Complete, and not the build announced: nothing of it is kept.
        download.remove();
        return fail(ErrorKind::integrity, text::kChecksumMismatch);
    }
    auto hashed = download.stamp();
    if (!hashed) return std::unexpected(std::move(hashed.error()));
    return *hashed;
}

// After place(): what was placed must be what was hashed, as nothing may have written to the
// file meanwhile; then the list of files and, last, the marker. The download stays, closed,
// for its removal.
Result<void> finish(const BuildPlan& plan, const Entitlement& product, DownloadFile& download,
                    const platform::GrowingFile::Stamp& hashed, const FileList& files) {
    const auto used = download.stamp();
    if (!used) return std::unexpected(std::move(used.error()));
    if (*used != hashed) {
        download.remove();
        return fail(ErrorKind::integrity, text::kChecksumMismatch);
    }
    if (auto closed = download.close(); !closed) return closed;
    // Like the marker, optional: without a list the version cannot be checked, nothing more.
    (void)keep_file_list(plan.product_folder, plan.version, files);
    mark(plan, product);
    return {};
}

// What the build in the download writes, by its own directory (or its one file), with its
// digest: the list a repair compares the files with and keeps.
Result<FileList> build_files(const BuildPlan& plan, const DownloadFile& download) {
    FileList files;
    if (plan.single_file) {
        files = list_of_single(*plan.single_file, download.have(), plan.latest.sha256);
    } else {
        auto mapped = download.map();
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        auto zip = zip::Archive::open(mapped->bytes());
        if (!zip) return std::unexpected(std::move(zip.error()));
        files = list_of_archive(*zip);
    }
    files.build = plan.latest.sha256;
    return files;
}

}  // namespace

Result<BuildPlan> plan_build(const fs::path& apps, const Entitlement& product) {
    auto places = build_places(product);
    if (!places) return std::unexpected(std::move(places.error()));
    const Latest& latest = *product.latest;
    return BuildPlan{latest,
                     places->version,
                     AnnouncedBuild{places->version, latest.size, latest.sha256},
                     apps / platform::path_from_utf8(product.slug),
                     product_dir(apps, product.slug, places->version),
                     std::move(places->single_file)};
}

Result<fs::path> executable_in(const fs::path& dir, const Entitlement& product) {
    const std::string& exe_name = executable_name(product);
    auto relative = executable_relative(product);
    if (!relative) return std::unexpected(std::move(relative.error()));
    fs::path exe = dir / *relative;
    const platform::FileKind kind = platform::link_status(exe).kind;
    if (relative->empty() || link_on_way(dir, exe) || kind == platform::FileKind::none ||
        kind == platform::FileKind::other)
        return fail(ErrorKind::missing, text::kExecutableNotFound + exe_name);
    return exe;
}

Result<platform::FileLock> lock_product(const BuildPlan& plan) {
    if (auto made = make_store_folder(plan.product_folder.parent_path(), plan.product_folder);
        !made)
        return std::unexpected(std::move(made.error()));
    const fs::path lock_path = lock_in(plan.product_folder);
    if (auto free = no_folder_at(lock_path); !free) return std::unexpected(std::move(free.error()));
    auto lock = platform::FileLock::try_lock(lock_path);
    if (!lock) return fs_failure(lock.error());
    if (!*lock) return fail(ErrorKind::other, text::kInstallRunning);
    return std::move(**lock);
}

BuildJob::BuildJob(const Client& client, const std::string& token, const Entitlement& product,
                   const BuildPlan& plan, const Reporter& say, std::stop_token stop,
                   const StepReporter& step)
    : client_(client),
      token_(token),
      product_(product),
      plan_(plan),
      say_(say),
      stop_(std::move(stop)),
      step_(step) {}

Result<void> BuildJob::lock() {
    auto lock = lock_product(plan_);
    if (!lock) return std::unexpected(std::move(lock.error()));
    lock_.emplace(std::move(*lock));
    return {};
}

Result<void> BuildJob::fetch(bool stage_entries) {
    auto download = DownloadFile::open(plan_.product_folder, plan_.announced);
    if (!download) return std::unexpected(std::move(download.error()));
    download_.emplace(std::move(*download));
    // What a launcher ended part-way staged goes first, whatever the build is now; whatever
    // way the job ends, its own staging goes with it.
    EarlyUnpack::clear_stale(plan_.product_folder);
    if (stage_entries && !plan_.single_file) early_.emplace(*download_, plan_.product_folder);
    auto hashed = fetch_verified(client_, token_, product_, plan_, *download_, say_, stop_, step_,
                                 early_ ? &*early_ : nullptr);
    if (!hashed) return std::unexpected(std::move(hashed.error()));
    hashed_ = *hashed;
    return {};
}

Result<FileList> BuildJob::files_of_build() const {
    return build_files(plan_, *download_);
}

Result<void> BuildJob::place(FileList& files,
                             const std::function<EntryFilter(const zip::Archive&)>& choose) {
    auto placed = net::place(plan_, *download_, stop_, step_, files, plan_.latest.sha256, choose,
                             early_ ? &*early_ : nullptr);
    if (!placed && placed.error().kind == ErrorKind::integrity) download_->remove();
    return placed;
}

Result<void> BuildJob::finish(const FileList& files) {
    return net::finish(plan_, product_, *download_, hashed_, files);
}

Cleanup BuildJob::cleanup() {
    if (!lock_) return Cleanup{};
    Cleanup cleanup(std::move(*lock_), plan_.product_folder, plan_.announced, false);
    lock_.reset();
    return cleanup;
}

void BuildJob::remove_download() {
    if (download_) download_->remove();
}

}  // namespace zel_launcher::net
