#pragma once
// The product's record as the service last gave it, kept beside its version folders, so that
// the installed builds can be shown and started while the service cannot be reached. Only what
// the card and the start need is kept: slug, name, version, entrypoint and the build's file
// name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/service/records.hpp"

namespace zel_launcher::net {

// apps/slug/.zel-product.json, a name of the store's own (see kStorePrefix).
[[nodiscard]] std::filesystem::path product_record_in(const std::filesystem::path& product_folder);

// Writes the record of `product`, which has a build, into its product folder apps/slug: whole,
// through a fresh file and a rename, never through a link. The record names `account` (the
// signed-in e-mail) as the one whose product it is; without one, the account the record names
// already stays. A record that says the same already is left as it is. Failures are silent:
// the record only serves when the service is away.
void keep_product_record(const std::filesystem::path& product_folder, const Entitlement& product,
                         std::string_view account = {});

// The list of `account` has arrived: every product in it with a build that is installed gets
// its record kept anew, in that account's name, so that builds installed before records were
// kept get one too. A product whose install runs right now (its lock is held) is passed over:
// that install writes the record itself.
void refresh_product_records(const std::filesystem::path& apps,
                             const std::vector<Entitlement>& list, std::string_view account);

// Whether a record's account is the signed-in one (letter case aside); a record of no account
// is nobody's.
[[nodiscard]] bool same_account(std::string_view record_account, std::string_view signed_in);

// The product's kept record by the rules of kept_products, whether its build is installed or
// not; nullopt when there is none or it does not read.
[[nodiscard]] std::optional<Entitlement> kept_record(const std::filesystem::path& apps,
                                                     std::string_view slug);

// The installed products by their kept records, for the library while the service cannot be
// reached. A record is input like the service's answers: one that does not read, is too large,
// is not a plain file in a real folder, names another slug than its folder, or holds a value
// that names no place of ours is passed over, and so is a product whose build is not installed
// and one that the record does not give to `account` (another account on this machine installed
// it, or no account is known for it yet: the next list tells). In the order in which `order`
// names the slugs (the last list), the others after them by name.
[[nodiscard]] std::vector<Entitlement> kept_products(const std::filesystem::path& apps,
                                                     std::string_view account,
                                                     const std::vector<std::string>& order = {});

}  // namespace zel_launcher::net
