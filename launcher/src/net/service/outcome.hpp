#pragma once
// An HTTP outcome as the user's error, one mapping for every request: a stop is cancelled, a
// failure before the response head is the network's, one after it (a body that broke off or
// ran out of time) the response's; each request names its own prefixes for the two.

#include <string_view>

#include "net/core/error.hpp"
#include "net/service/http.hpp"

namespace zel_launcher::net {

[[nodiscard]] Error error_of(const HttpError& error, std::string_view before_head,
                             std::string_view after_head);

}  // namespace zel_launcher::net
