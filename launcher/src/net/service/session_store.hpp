#pragma once
// token.json in the per-user configuration folder, readable by the owner alone.

#include <filesystem>
#include <optional>

#include "net/service/records.hpp"

namespace zel_launcher::net {

// config_dir/token.json.
[[nodiscard]] std::filesystem::path token_path(const std::filesystem::path& config_dir);
// The stored session; nullopt when there is none or it cannot be read.
[[nodiscard]] std::optional<Saved> load_token(const std::filesystem::path& config_dir);
// Creates the folder (owner-only) when it is missing, then replaces the file; failures ignored.
void save_token(const std::filesystem::path& config_dir, const Saved& saved);
// Deletes the file; failures ignored.
void clear_token(const std::filesystem::path& config_dir);

}  // namespace zel_launcher::net
