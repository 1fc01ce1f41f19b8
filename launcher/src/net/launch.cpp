/*
 * Chains ensure_binary and the process start: the path the first yields is what the second runs,
 * and the first failure ends the chain with its error.
 */
#include "net/launch.hpp"

#include "net/texts.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

Result<platform::Process> start_product(const fs::path& exe) {
    fs::path cwd = exe.parent_path();
    // A bare file name such as "app" has an empty parent path; "." stands for the current folder.
    if (cwd.empty()) cwd = ".";
    return platform::start_process(exe, cwd);
}

Result<fs::path> ensure_and_run(const Client& client, const std::string& token,
                                const Entitlement& product, const Reporter& report) {
    auto exe = ensure_binary(client, token, product, report);
    if (!exe) return exe;
    if (report) report(text::kStartingProcess);
    auto process = start_product(*exe);
    if (!process) return std::unexpected(text::kStartFailed + process.error());
    // The product runs on its own; its handle is released here without waiting.
    return exe;
}

}  // namespace zel_launcher::net
