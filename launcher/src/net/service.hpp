#pragma once
// The service operations: sign-in and the account's product list.

#include <string>
#include <vector>

#include "net/http.hpp"
#include "net/records.hpp"

namespace zel_launcher::net {

// Exchanges e-mail and password for a session. Nothing is stored.
[[nodiscard]] Result<Saved> login(const Client& client, const std::string& email,
                                  const std::string& password);

// The account's products in the service's order; the error is exactly "401" when the
// service rejected the token.
[[nodiscard]] Result<std::vector<Entitlement>> entitlements(const Client& client,
                                                            const std::string& token);

}  // namespace zel_launcher::net
