// The parts of the platform layer that are the same on every system.

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/platform.hpp"

namespace zel_launcher::platform {

namespace {

std::mutex test_root_mutex;
std::optional<std::filesystem::path> test_root;

}  // namespace

void set_user_folder_root_for_tests(std::optional<std::filesystem::path> root) {
    std::lock_guard lock(test_root_mutex);
    test_root = std::move(root);
}

std::optional<std::filesystem::path> user_folder_root_for_tests() {
    std::lock_guard lock(test_root_mutex);
    return test_root;
}

void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace zel_launcher::platform
