#pragma once
// Download, integrity check and installation of a product's latest build.

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "net/records.hpp"

namespace zel_launcher::net {

// Receives each status text, synchronously, on the caller's thread.
using Reporter = std::function<void(const std::string& text)>;

// Makes sure the product's latest build is installed below the products folder `apps` and
// yields the executable's path.
[[nodiscard]] Result<std::filesystem::path> ensure_binary(const Client& client,
                                                          const std::filesystem::path& apps,
                                                          const std::string& token,
                                                          const Entitlement& product,
                                                          const Reporter& report,
                                                          std::stop_token stop = {});

}  // namespace zel_launcher::net
