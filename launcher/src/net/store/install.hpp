#pragma once
// Download, integrity check and installation of a product's latest build.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/service/http.hpp"
#include "net/service/records.hpp"
#include "net/store/cleanup.hpp"

namespace zel_launcher::net {

// Receives each status text, synchronously, on the caller's thread.
using Reporter = std::function<void(const std::string& text)>;

// How far the download (bytes) or the unpacking (archive entries) has come.
struct StepProgress {
    enum class Step { download, unpack };
    Step step = Step::download;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;  // unknown when the server sent no length
};
// Told very often, on the thread doing the work (the unpacking reports from its writer
// thread); it must be cheap and must not block.
using StepReporter = std::function<void(const StepProgress& progress)>;

// Makes sure the product's latest build is installed below the products folder `apps` and
// yields the executable's path. A download whose connection drops is resumed where it broke
// (see send_resuming). `step` hears how far the download and the unpacking have come; the
// status texts go to `report` as before. The download is removed before it returns.
[[nodiscard]] Result<std::filesystem::path> ensure_binary(
    const Client& client, const std::filesystem::path& apps, const std::string& token,
    const Entitlement& product, const Reporter& report, std::stop_token stop = {},
    const StepReporter& step = {});

// An installed build and what its install left to do once the product has started.
struct ReadyBuild {
    std::filesystem::path exe;
    Cleanup cleanup;
};

// ensure_binary, with the download's removal left to the caller: run it after the start, off
// the path the user waits on.
[[nodiscard]] Result<ReadyBuild> ensure_build(const Client& client,
                                              const std::filesystem::path& apps,
                                              const std::string& token, const Entitlement& product,
                                              const Reporter& report, std::stop_token stop = {},
                                              const StepReporter& step = {});

}  // namespace zel_launcher::net
