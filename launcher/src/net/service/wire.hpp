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
