#include "net/service/outcome.hpp"

#include <string>

namespace zel_launcher::net {

Error error_of(const HttpError& error, std::string_view before_head, std::string_view after_head) {
    if (error.kind == HttpFailure::Cancelled) return Error(ErrorKind::cancelled, error.describe());
    if (error.after_head())
        return Error(ErrorKind::response, std::string(after_head) + error.describe());
    return Error(ErrorKind::network, std::string(before_head) + error.describe());
}

}  // namespace zel_launcher::net
