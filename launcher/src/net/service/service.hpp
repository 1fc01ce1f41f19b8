#pragma once
// The service operations: sign-in, the account's product list, and where a build is fetched.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/service/http.hpp"
#include "net/service/records.hpp"

namespace zel_launcher::net {

// Exchanges e-mail and password for a session. Nothing is stored.
[[nodiscard]] Result<Saved> login(const Client& client, const std::string& email,
                                  const std::string& password, std::stop_token stop = {});

// The account's products in the service's order; the error is of the kind session_expired
// (text "401") when the service rejected the token.
[[nodiscard]] Result<std::vector<Entitlement>> entitlements(const Client& client,
                                                            const std::string& token,
                                                            std::stop_token stop = {});

// The address of a build's download: the slug as one path segment and the version as the query
// value, each percent-encoded but for the characters that stand for themselves in both
// (letters, digits, "-", ".", "_", "~"), so that no value can change what is asked.
[[nodiscard]] std::string download_url(std::string_view slug, std::string_view version);

}  // namespace zel_launcher::net
