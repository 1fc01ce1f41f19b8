#pragma once
// token.json in the per-user configuration folder, readable by the owner alone.

#include <filesystem>
#include <optional>

#include "net/records.hpp"

namespace zel_launcher::net {

// Creates the configuration folder (failures ignored) and names token.json in it.
// Stops the program with "no home dir" when no per-user folder can be found.
std::filesystem::path token_path();
std::optional<Saved> load_token();
void save_token(const Saved& saved);  // failures ignored
void clear_token();                   // failures ignored

}  // namespace zel_launcher::net
