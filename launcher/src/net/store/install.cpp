#include "net/store/install.hpp"

#include <string>

#include "net/core/texts.hpp"
#include "net/store/build_job.hpp"
#include "net/store/product_store.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// Installs the build; what is left is the download's removal, for after the start.
Result<Cleanup> install(const Client& client, const std::string& token, const Entitlement& product,
                        const BuildPlan& plan, const Reporter& say, std::stop_token stop,
                        const StepReporter& step) {
    say(text::kDownloading);
    BuildJob job(client, token, product, plan, say, std::move(stop), step);
    if (auto locked = job.lock(); !locked) return std::unexpected(std::move(locked.error()));
    // The other launcher may have finished it while this one asked.
    if (installed(plan.product_folder.parent_path(), product.slug, plan.version)) return Cleanup{};
    // An archive's entries are decoded as they arrive.
    if (auto fetched = job.fetch(true); !fetched)
        return std::unexpected(std::move(fetched.error()));

    say(text::kInstalling);
    FileList files;
    if (auto placed = job.place(files); !placed) return std::unexpected(std::move(placed.error()));
    if (auto done = job.finish(files); !done) return std::unexpected(std::move(done.error()));
    return job.cleanup();
}

}  // namespace

Result<ReadyBuild> ensure_build(const Client& client, const fs::path& apps,
                                const std::string& token, const Entitlement& product,
                                const Reporter& report, std::stop_token stop,
                                const StepReporter& step) {
    auto plan = plan_build(apps, product);
    if (!plan) return std::unexpected(std::move(plan.error()));
    Cleanup cleanup;
    if (!installed(apps, product.slug, plan->version)) {
        const Reporter say = [&](const std::string& text) {
            if (report) report(text);
        };
        auto done = install(client, token, product, *plan, say, stop, step);
        if (!done) return std::unexpected(std::move(done.error()));
        cleanup = std::move(*done);
    } else if (platform::link_status(DownloadFile::record_in(plan->product_folder)).kind ==
               platform::FileKind::file) {
        // An install ended between its marker and its clean-up left the whole download.
        if (auto lock = lock_product(*plan))
            cleanup = Cleanup(std::move(*lock), plan->product_folder, plan->announced, true);
    }
    auto exe = executable_in(plan->dir, product);
    if (!exe) return std::unexpected(std::move(exe.error()));
    return ReadyBuild{std::move(*exe), std::move(cleanup)};
}

Result<fs::path> ensure_binary(const Client& client, const fs::path& apps, const std::string& token,
                               const Entitlement& product, const Reporter& report,
                               std::stop_token stop, const StepReporter& step) {
    auto ready = ensure_build(client, apps, token, product, report, stop, step);
    if (!ready) return std::unexpected(std::move(ready.error()));
    ready->cleanup.run();
    return std::move(ready->exe);
}

}  // namespace zel_launcher::net
