// The parts of the platform layer that are the same on every system.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/fill.hpp"
#include "platform/platform.hpp"
#include "platform/texts.hpp"

namespace zel_launcher::platform {

namespace {

// Keeps process-wide settings behind setters and getters, and ends the process on fatal errors.
// This mutex guards both paths below; getters return copies made under the lock.
std::mutex test_root_mutex;
// On Linux, nullopt means the real user folders, an empty path means there are none, and another
// path replaces HOME, though an absolute XDG variable still wins.
std::optional<std::filesystem::path> test_root;
std::optional<std::filesystem::path> test_authority;

}  // namespace

void set_user_folder_root_for_tests(std::optional<std::filesystem::path> root) {
    std::lock_guard lock(test_root_mutex);
    test_root = std::move(root);
}

std::optional<std::filesystem::path> user_folder_root_for_tests() {
    std::lock_guard lock(test_root_mutex);
    return test_root;
}

void set_test_certificate_authority(std::optional<std::filesystem::path> pem) {
    std::lock_guard lock(test_root_mutex);
    test_authority = std::move(pem);
}

std::optional<std::filesystem::path> test_certificate_authority() {
    std::lock_guard lock(test_root_mutex);
    return test_authority;
}

namespace {
std::atomic<bool> fatal_in_box{false};
}  // namespace

void show_fatal_errors_in_box(bool on) {
    fatal_in_box = on;
}

void fatal(std::string_view message, std::string_view advice) {
    // The precision bounds the read, since a string_view need not be null-terminated.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    if (fatal_in_box)
        show_error_box(
            text::kStopBoxTitle,
            text::fill(text::kStopBox, {advice.empty() ? text::kCannotGoOn : advice, message}));
    // Skips destructors and atexit handlers and may leave streams unflushed, hence the fflush
    // above.
    std::_Exit(101);
}

}  // namespace zel_launcher::platform
