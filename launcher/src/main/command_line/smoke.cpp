/*
 * Signs in, looks a product up, installs and starts it in a straight line on the calling thread,
 * printing as it goes. The session and product found by sign_in_and_find feed ensure_and_run, and
 * the first step that fails ends the run with its exit status. Progress goes to standard output
 * and failures to standard error. The store commands use the same printing helpers and sign-in, so
 * a changed wording or status shows there too.
 */
#include "main/command_line/smoke.hpp"

#include <cstdio>
#include <optional>

#include "net/core/folders.hpp"
#include "net/service/http.hpp"
#include "net/store/launch.hpp"
#include "net/store/product_record.hpp"
#include "net/service/service.hpp"
#include "platform/platform.hpp"

namespace zel_launcher {

void out_line(const std::string& line) {
    platform::write_output(stdout, line + "\n");
}

// Quoting keeps an error text with line breaks on one output line. The status is returned so that
// a caller can print and leave in one statement.
int step_failed(const char* step, const std::string& error) {
    platform::write_output(stderr, std::string(step) + ": " + debug_quoted(error) + "\n");
    return kSmokeStepFailed;
}

std::string debug_quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto unicode_escape = [](std::string& out, unsigned code) {
        out += "\\u{";
        if (code >= 16) out.push_back(kHex[code >> 4]);
        out.push_back(kHex[code & 0xF]);
        out += "}";
    };
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and
        // miss the 0xC2 test below.
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    unicode_escape(out, c);
                } else if (c == 0xC2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                    // C1 control characters, U+0080 to U+009F.
                    unicode_escape(out, static_cast<unsigned char>(text[++i]));
                } else {
                    // Other bytes pass unchanged, so accented letters stay readable; a 0xC2 that
                    // ends the text also lands here.
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += "\"";
    return out;
}

std::variant<SignedInProduct, int> sign_in_and_find(const net::Client& client,
                                                    const std::string& email,
                                                    const std::string& password,
                                                    const std::string& slug) {
    auto session = net::login(client, email, password);
    if (!session) return step_failed("login failed", session.error().text);
    out_line("logged in as " + session->email);

    auto products = net::entitlements(client, session->token);
    if (!products) return step_failed("entitlements failed", products.error().text);

    // The first match wins, and returning at once means the moved-from session is not used again.
    for (auto& product : *products)
        if (product.slug == slug) return SignedInProduct{std::move(*session), std::move(product)};
    platform::write_output(stderr, "no entitlement for slug\n");
    return kSmokeStepFailed;
}

int smoke(const std::vector<std::string>& args) {
    if (args.size() < 5) {
        platform::write_output(stderr, "usage: " + (args.empty() ? "zel-launcher" : args[0]) +
                                           " --smoke <email> <password> <product-slug>\n");
        return kSmokeUsage;
    }
    net::Client client = net::client();
    const std::string& email = args[2];
    const std::string& password = args[3];
    const std::string& slug = args[4];

    // The bindings below refer into found, so it has to live until the run ends.
    auto found = sign_in_and_find(client, email, password, slug);
    if (const int* failed = std::get_if<int>(&found)) return *failed;
    const auto& [session, product] = std::get<SignedInProduct>(found);
    // A version 1.2 prints as vSome("1.2"), an absent one as vNone.
    out_line("entitlement: " + product.name + " v" +
             (product.version ? "Some(" + debug_quoted(*product.version) + ")" : "None"));

    // The products folder is looked up where the install needs it.
    const net::Folders folders = net::folders_or_stop();
    auto started = net::ensure_and_run(client, folders.apps, session.token, product,
                                       [](const std::string& text) { out_line("  " + text); });
    if (!started) return step_failed("ensure_and_run failed", started.error().text);
    // The build is this account's: the window's library shows it while the service is away.
    net::keep_product_record(folders.apps / platform::path_from_utf8(product.slug), product,
                             session.email);
    out_line("LAUNCHED " + platform::path_to_utf8(*started));
    return 0;
}

}  // namespace zel_launcher
