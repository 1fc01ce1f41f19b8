#pragma once
// HTTP statuses: which ones bring a body, and the line a status is told with.

#include <string>

namespace zel_launcher::net {

// "503 Service Unavailable"; "<unknown status code>" for numbers without a standard phrase.
std::string status_line(long status);

// 200 to 299: the only statuses whose body is read.
constexpr bool is_success(long status) {
    return status >= 200 && status <= 299;
}

}  // namespace zel_launcher::net
