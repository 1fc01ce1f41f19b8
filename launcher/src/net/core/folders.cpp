#include "net/core/folders.hpp"

#include "net/core/texts.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

std::optional<Folders> find_folders() {
    auto config = platform::config_dir();
    auto data = platform::data_dir();
    if (!config || !data) return std::nullopt;
    return Folders{std::move(*config), std::move(*data) / "apps"};
}

Folders folders_or_stop() {
    auto folders = find_folders();
    if (!folders) platform::fatal("no home dir", text::kNoUserFolder);
    return std::move(*folders);
}

}  // namespace zel_launcher::net
