#pragma once
// Starting an installed product.

#include <filesystem>
#include <string>

#include "net/store/install.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

// Starts exe with no arguments in its own folder ("." when it has none); its wait waits for
// what `waited` says. The error is the operating system's text, "... (os error N)".
[[nodiscard]] Result<platform::Process> start_product(const std::filesystem::path& exe,
                                                      platform::Waited waited);

// For the smoke run: ensure_build, then "Запуск процесса…", then start without waiting, then
// the install's clean-up.
[[nodiscard]] Result<std::filesystem::path> ensure_and_run(const Client& client,
                                                           const std::filesystem::path& apps,
                                                           const std::string& token,
                                                           const Entitlement& product,
                                                           const Reporter& report);

}  // namespace zel_launcher::net
