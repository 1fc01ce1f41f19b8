// The parts of the platform layer that are the same on every system.

#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"

namespace zel_launcher::platform {

void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace zel_launcher::platform
