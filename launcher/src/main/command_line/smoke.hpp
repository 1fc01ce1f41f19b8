#pragma once
// The command-line smoke run: sign in, find a product by slug, install it if needed, start it.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/service/http.hpp"
#include "net/service/records.hpp"

namespace zel_launcher {

// args as main received them: program, "--smoke", e-mail, password, slug, ignored rest.
// Returns the exit status: 0 on success, 101 when a step fails, 2 on a short command line.
int smoke(const std::vector<std::string>& args);

// Text in straight double quotes with quotation marks, backslashes and control characters
// escaped by a backslash: "a\"b\n".
std::string debug_quoted(std::string_view text);

// Lines go out at once: a started product shares this output and must not overtake us.
void out_line(const std::string& line);
// The step's text, ": " and the failure quoted, on the standard error stream; kSmokeStepFailed.
int step_failed(const char* step, const std::string& error);

// Signed in, and the account's product of that slug.
struct SignedInProduct {
    net::Saved session;
    net::Entitlement product;
};
// Signs in and looks the product up, printing "logged in as ..." as the smoke run does; a failed
// step is told on the standard error stream and its exit status returned instead.
std::variant<SignedInProduct, int> sign_in_and_find(const net::Client& client,
                                                    const std::string& email,
                                                    const std::string& password,
                                                    const std::string& slug);

inline constexpr int kSmokeStepFailed = 101;
inline constexpr int kSmokeUsage = 2;

}  // namespace zel_launcher
