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
    auto exe = ensure_binary(client, apps, token, product, report);
    if (!exe) return exe;
    if (report) report(text::kStartingProcess);
    // Not waited for, so nothing of its tree is looked after either.
    auto process = start_product(*exe, platform::Waited::process);
    if (!process) return fail(ErrorKind::start, text::kStartFailed + process.error().text);
    // The product runs on its own; its handle is released here without waiting.
    return exe;
}

}  // namespace zel_launcher::net
