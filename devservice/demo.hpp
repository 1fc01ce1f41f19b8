#pragma once
// The demo catalogue: one account and three products that show the launcher's main cases.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zel_devservice {

inline constexpr const char* kDemoEmail = "demo@zel.local";
inline constexpr const char* kDemoPassword = "demo";

// Writes catalogue.json and builds/ into dir (created when missing). Refuses a folder that
// already holds a catalogue, so nothing of an earlier one is overwritten. With `program`, the
// demo product's entry point is that file, under its own name in bin/ (a Windows build of the
// demo program, bin/hello.exe), instead of the shell script bin/hello.
[[nodiscard]] std::expected<void, std::string> make_demo(
    const std::filesystem::path& dir, const std::optional<std::filesystem::path>& program = {});

}  // namespace zel_devservice
