#pragma once
// Strict readers and writers of the JSON documents the launcher exchanges.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/service/records.hpp"

namespace zel_launcher::net {

// The product list body; nullopt on any violation of the reading rules (no partial list).
[[nodiscard]] std::optional<std::vector<Entitlement>> parse_product_list(std::string_view body);

// A product's record as the store keeps it beside its builds: a compact object with slug, name,
// version (a string or null), entrypoint and the build's file name, which reads back as the
// same product with a build of that file name (its size and digest are not kept), and the
// account (its e-mail) whose product it is, when one is given.
[[nodiscard]] std::string encode_product_record(const Entitlement& product,
                                                std::string_view account = {});
// Read as strictly as the list: one object, the five members with their types (entrypoint may
// be missing, as in the list), the account a string when present, duplicates rejected, other
// members ignored, only white space around it. nullopt on any violation. `account` (when given)
// learns the account, empty when the record names none.
[[nodiscard]] std::optional<Entitlement> parse_product_record(std::string_view text,
                                                              std::string* account = nullptr);

// token.json content: an object with string members token and email, any order, other
// members ignored, duplicates rejected, only white space around it.
[[nodiscard]] std::optional<Saved> parse_session(std::string_view text);
// Compact {"token":...,"email":...}, UTF-8, no final line break.
[[nodiscard]] std::string encode_session(const Saved& saved);

// The sign-in answer: json is false when the body is not JSON at all; token is the string
// member "token" of a top-level object, nullopt when there is none.
struct LoginReply {
    bool json = false;
    std::optional<std::string> token;
};
[[nodiscard]] LoginReply parse_login_reply(std::string_view body);

// Compact {"email":...,"password":...}.
[[nodiscard]] std::string encode_login(const std::string& email, const std::string& password);

}  // namespace zel_launcher::net
