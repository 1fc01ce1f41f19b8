#include "net/store/repair.hpp"

#include <memory>
#include <unordered_set>

#include "net/core/texts.hpp"
#include "net/store/build_job.hpp"
#include "net/store/product_store.hpp"
#include "net/store/verify.hpp"
#include "platform/platform.hpp"
#include "platform/tree.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

EntryFilter entries_writing(const zip::Archive& archive, const std::vector<ListedFile>& files) {
    std::unordered_set<std::string> wanted;
    for (const ListedFile& f : files) wanted.insert(f.path);
    // Every entry of a wanted path is written, in order, so the last one wins as it did at the
    // install.
    auto selected = std::make_shared<std::vector<bool>>(archive.size(), false);
    for (std::size_t i = 0; i < archive.size(); ++i) {
        auto path = listed_path(archive.info(i));
        if (path && wanted.contains(*path)) (*selected)[i] = true;
    }
    return [selected](std::size_t index) { return index < selected->size() && (*selected)[index]; };
}

void clear_for_rewrite(const fs::path& dir, const std::vector<ListedFile>& files) {
    for (const ListedFile& f : files) {
        fs::path at = dir;
        for (auto part = f.relative.begin(); part != f.relative.end();) {
            at /= *part;
            const bool last = ++part == f.relative.end();
            const platform::FileKind kind = platform::link_status(at).kind;
            if (kind == platform::FileKind::none) break;
            if (kind == platform::FileKind::folder) continue;
            (void)platform::remove_entry(at);
            if (!last) break;  // the rest of the way is made by the writing
        }
    }
}

Result<Repaired> repair_build(const Client& client, const fs::path& apps, const std::string& token,
                              const Entitlement& product, const Reporter& report,
                              std::stop_token stop, const StepReporter& step) {
    auto plan = plan_build(apps, product);
    if (!plan) return std::unexpected(std::move(plan.error()));
    const Reporter say = [&](const std::string& text) {
        if (report) report(text);
    };
    if (!installed(apps, product.slug, plan->version))
        return fail(ErrorKind::missing, text::kNotInstalled);
    BuildJob job(client, token, product, *plan, say, stop, step);
    if (auto locked = job.lock(); !locked) return std::unexpected(std::move(locked.error()));
    // The kept list tells what to mend only for the build it describes, which must be the one
    // announced now: a version published again, or a product without versions, is another
    // build under the same folder.
    auto kept = read_file_list(plan->product_folder, plan->version);
    const bool same_build = kept && kept->build == plan->latest.sha256;
    std::vector<ListedFile> redo;
    if (same_build) {
        say(text::kCheckingFiles);
        auto check = check_listed_files(plan->dir, std::move(*kept), stop);
        if (!check) return std::unexpected(std::move(check.error()));
        if (check->verdict == FileCheck::Verdict::uncheckable)
            return fail(ErrorKind::missing, text::kNotInstalled);  // no real folder
        if (check->verdict == FileCheck::Verdict::fine) return Repaired{};
        redo = std::move(check->damaged);
        redo.insert(redo.end(), check->missing.begin(), check->missing.end());
    }

    say(text::kDownloading);
    if (auto fetched = job.fetch(false); !fetched)
        return std::unexpected(std::move(fetched.error()));
    auto files = job.files_of_build();
    if (!files) return std::unexpected(std::move(files.error()));
    if (same_build) {
        // Only what the build writes: a listed path it lacks is left as it is (the list may have
        // been changed), never removed.
        std::unordered_set<std::string> written;
        for (const ListedFile& f : files->files) written.insert(f.path);
        std::erase_if(redo, [&](const ListedFile& f) { return !written.contains(f.path); });
    } else {
        // The files on the disk against the build's own entries; what it does not write stays.
        say(text::kCheckingFiles);
        auto check = check_listed_files(plan->dir, *files, stop);
        if (!check) return std::unexpected(std::move(check.error()));
        if (check->verdict == FileCheck::Verdict::uncheckable)
            return fail(ErrorKind::missing, text::kNotInstalled);
        redo = std::move(check->damaged);
        redo.insert(redo.end(), check->missing.begin(), check->missing.end());
    }

    say(text::kRepairing);
    // From here until the marker is back, the version is not installed.
    if (auto unmarked = platform::remove_entry(plan->dir / kInstalledMarker); !unmarked)
        return fs_failure(unmarked.error());
    if (!redo.empty()) {
        clear_for_rewrite(plan->dir, redo);
        FileList placed;
        const std::function<EntryFilter(const zip::Archive&)> choose =
            [&](const zip::Archive& zip) { return entries_writing(zip, redo); };
        if (auto done = job.place(placed, choose); !done)
            return std::unexpected(std::move(done.error()));
    }
    if (auto done = job.finish(*files); !done) return std::unexpected(std::move(done.error()));
    job.remove_download();
    return Repaired{redo.size(), !same_build};
}

}  // namespace zel_launcher::net
