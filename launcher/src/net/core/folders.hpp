#pragma once
// The per-user folders of the launcher, looked up once where the program starts to need them
// and handed on from there.

#include <filesystem>
#include <optional>

namespace zel_launcher::net {

struct Folders {
    std::filesystem::path config;  // holds token.json
    std::filesystem::path apps;    // the products folder: apps/<slug>/<version>/
};

// The folders from the per-user folder lookup; nullopt when it fails. Creates nothing.
[[nodiscard]] std::optional<Folders> find_folders();

// find_folders, or the stop "no home dir" when the lookup fails.
[[nodiscard]] Folders folders_or_stop();

}  // namespace zel_launcher::net
