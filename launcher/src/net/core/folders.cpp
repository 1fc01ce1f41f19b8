#include "net/core/folders.hpp"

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
    if (!folders)
        platform::fatal("no home dir",
                        "zel Launcher не может начать работу: не найдена папка пользователя для "
                        "настроек и программ (AppData), и создать её не удалось.\n\n"
                        "Войдите в Windows под своей учётной записью (не временным профилем), "
                        "проверьте, что папка AppData\\Roaming вашего профиля существует и "
                        "доступна для записи, и запустите программу снова.");
    return std::move(*folders);
}

}  // namespace zel_launcher::net
