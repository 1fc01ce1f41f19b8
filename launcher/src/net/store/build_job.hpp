#pragma once
// One build brought into a product's version folder: the steps an install and a repair share,
// owned once. In their order: the product's lock; the download opened (a part kept from before
// continued), what a launcher ended part-way staged cleared, the build fetched and checked
// against the announced digest (an install's archive entries staged as they arrive); the files
// placed in the version folder from the very file that was hashed (an integrity failure drops
// the download); then the list of files and, last, the marker.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "net/core/error.hpp"
#include "net/service/http.hpp"
#include "net/service/records.hpp"
#include "net/store/cleanup.hpp"
#include "net/store/download_file.hpp"
#include "net/store/early_unpack.hpp"
#include "net/store/file_list.hpp"
#include "net/store/install.hpp"  // Reporter, StepReporter
#include "net/zip/extract.hpp"    // EntryFilter
#include "net/zip/reader.hpp"
#include "platform/disk.hpp"

namespace zel_launcher::net {

// Where one build goes, from the service's values, each checked before it names a path.
struct BuildPlan {
    const Latest& latest;
    std::string version;
    AnnouncedBuild announced;
    std::filesystem::path product_folder;              // apps/slug
    std::filesystem::path dir;                         // apps/slug/version
    std::optional<std::filesystem::path> single_file;  // below dir, when the build is no archive
};
[[nodiscard]] Result<BuildPlan> plan_build(const std::filesystem::path& apps,
                                           const Entitlement& product);

// The executable of an installed build: the entrypoint, or the build's file when it is blank.
// Only what is reached through real folders of the version folder, and is itself no link, is
// ever started: a link there may lead to any program of the user's.
[[nodiscard]] Result<std::filesystem::path> executable_in(const std::filesystem::path& dir,
                                                          const Entitlement& product);

// One install of a product at a time, across launchers: the lock is the system's, so one left
// by a process that died holds nothing.
[[nodiscard]] Result<platform::FileLock> lock_product(const BuildPlan& plan);

class BuildJob {
  public:
    // All of them must outlive the job.
    BuildJob(const Client& client, const std::string& token, const Entitlement& product,
             const BuildPlan& plan, const Reporter& say, std::stop_token stop,
             const StepReporter& step);
    BuildJob(const BuildJob&) = delete;
    BuildJob& operator=(const BuildJob&) = delete;

    [[nodiscard]] Result<void> lock();
    // The build in the download file, its digest the announced one; with stage_entries an
    // archive's entries are decoded as they arrive.
    [[nodiscard]] Result<void> fetch(bool stage_entries);
    // What the fetched build writes, by its own directory (or its one file), with its digest.
    [[nodiscard]] Result<FileList> files_of_build() const;
    // Unpacks the archive or moves the single file into the version folder; `files` learns
    // what was written. With `choose`, only the entries it picks (a repair).
    [[nodiscard]] Result<void> place(
        FileList& files, const std::function<EntryFilter(const zip::Archive&)>& choose = {});
    // What was placed must be what was hashed; then the list of files and, last, the marker.
    [[nodiscard]] Result<void> finish(const FileList& files);

    // The download's removal, with the lock held until it is done: for after the start.
    [[nodiscard]] Cleanup cleanup();
    // The download goes now (a repair's, which starts nothing).
    void remove_download();

  private:
    const Client& client_;
    const std::string& token_;
    const Entitlement& product_;
    const BuildPlan& plan_;
    const Reporter& say_;
    std::stop_token stop_;
    const StepReporter& step_;
    std::optional<platform::FileLock> lock_;
    std::optional<DownloadFile> download_;
    std::optional<EarlyUnpack> early_;  // after download_, which it reads: it goes first
    platform::GrowingFile::Stamp hashed_;
};

}  // namespace zel_launcher::net
