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

Result<fs::path> ensure_and_run(const Client& client, const fs::path& apps,
                                const std::string& token, const Entitlement& product,
                                const Reporter& report) {
    auto ready = ensure_build(client, apps, token, product, report);
    if (!ready) return std::unexpected(std::move(ready.error()));
    if (report) report(text::kStartingProcess);
    // Not waited for, so nothing of its tree is looked after either.
    auto process = start_product(ready->exe, platform::Waited::process);
    if (!process) return fail(ErrorKind::start, text::kStartFailed + process.error().text);
    // The download goes once the product runs; the handle is released here without waiting.
    ready->cleanup.run();
    return std::move(ready->exe);
}

}  // namespace zel_launcher::net
