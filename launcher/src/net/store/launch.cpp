#include "net/store/launch.hpp"

#include "net/core/texts.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

Result<platform::Process> start_product(const fs::path& exe, platform::Waited waited) {
    fs::path cwd = exe.parent_path();
    if (cwd.empty()) cwd = ".";
    auto process = platform::start_process(exe, cwd, waited);
    if (!process) return fail(ErrorKind::start, std::move(process.error()));
    return std::move(*process);
}

Result<Launched> ensure_and_start(const Client& client, const fs::path& apps,
                                  const std::string& token, const Entitlement& product,
                                  const Reporter& report, platform::Waited waited,
                                  const std::function<void()>& starting, std::stop_token stop,
                                  const StepReporter& step) {
    auto ready = ensure_build(client, apps, token, product, report, std::move(stop), step);
    if (!ready) return std::unexpected(std::move(ready.error()));
    if (starting) starting();
    auto process = start_product(ready->exe, waited);
    // The download goes once the product runs (or could not), off the wait for its start.
    ready->cleanup.run();
    if (!process) return std::unexpected(std::move(process.error()));
    return Launched{std::move(ready->exe), std::move(*process)};
}

Result<fs::path> ensure_and_run(const Client& client, const fs::path& apps,
                                const std::string& token, const Entitlement& product,
                                const Reporter& report) {
    // Not waited for, so nothing of its tree is looked after either; the handle is released
    // here without waiting.
    auto launched =
        ensure_and_start(client, apps, token, product, report, platform::Waited::process, [&] {
            if (report) report(text::kStartingProcess);
        });
    if (!launched) {
        if (launched.error().kind != ErrorKind::start) return std::unexpected(launched.error());
        return fail(ErrorKind::start, text::kStartFailed + launched.error().text);
    }
    return std::move(launched->exe);
}

}  // namespace zel_launcher::net
