#pragma once
// The service operations: sign-in and the account's product list.

#include <stop_token>
#include <string>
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

}  // namespace zel_launcher::net
