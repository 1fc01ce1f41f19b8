// Linux: the proxy comes from the variables (http_proxy, https_proxy, no_proxy), which the
// HTTP client reads itself.

#include "platform/platform.hpp"

namespace zel_launcher::platform {

std::optional<std::string> system_proxy(const std::string&) {
    return std::nullopt;
}

bool has_system_proxy_settings() {
    return false;
}

}  // namespace zel_launcher::platform
