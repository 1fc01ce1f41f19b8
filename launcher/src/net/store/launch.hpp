#pragma once
// Starting an installed product.

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "net/store/install.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

// Starts exe with no arguments in its own folder ("." when it has none); its wait waits for
// what `waited` says. The error is the operating system's text, "... (os error N)".
[[nodiscard]] Result<platform::Process> start_product(const std::filesystem::path& exe,
                                                      platform::Waited waited);

// A product on its way to running: its executable and its started process.
struct Launched {
    std::filesystem::path exe;
    platform::Process process;
};

// The way from a product to its running process, for the window and the command line alike:
// the build made sure of (ensure_build), `starting` told (the caller's moment before the start),
// the executable started in its folder, whose wait waits for what `waited` says, then the
// install's clean-up, off the path the user waits on. An install's failure comes as it is; a
// start's failure is of the kind start, its text the system's.
[[nodiscard]] Result<Launched> ensure_and_start(
    const Client& client, const std::filesystem::path& apps, const std::string& token,
    const Entitlement& product, const Reporter& report, platform::Waited waited,
    const std::function<void()>& starting, std::stop_token stop = {},
    const StepReporter& step = {});

// For the smoke run: ensure_and_start, "Запуск процесса…" told before the start, which is not
// waited for; a start that failed reads "запуск не удался: " and the system's text.
[[nodiscard]] Result<std::filesystem::path> ensure_and_run(const Client& client,
                                                           const std::filesystem::path& apps,
                                                           const std::string& token,
                                                           const Entitlement& product,
                                                           const Reporter& report);

}  // namespace zel_launcher::net
