/*
 * Turns a folder with catalogue.json and builds/ into a checked Catalogue in memory, and answers
 * the questions request handlers ask of it. load_catalogue parses the accounts first and the
 * products second, because owners are checked against the e-mails gathered on the way; the first
 * error ends the load with a message. Build files are measured and hashed during the load, so
 * requests can use the stored size and digest. The account lookups return pointers into the
 * catalogue's own vector, which must therefore stay unchanged while they are in use.
 */
#include "catalogue.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

namespace zel_devservice {

namespace {

using json = nlohmann::json;

// Writes the high four bits of a byte before the low four, so 0x3f becomes "3f" and the output is
// exactly twice as long as the input.
std::string hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

// Reduces a secret of any length to 32 bytes, which gives secrets_equal two operands of one fixed
// size.
std::array<unsigned char, 32> digest(const std::string& s) {
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    EVP_Digest(s.data(), s.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

// Reads a required or optional string member; the error names the member for the user.
std::expected<std::optional<std::string>, std::string> string_member(const json& obj,
                                                                     const char* key, bool required,
                                                                     const std::string& where) {
    // The result has two layers: the outer one carries an error, the inner one tells an absent
    // optional member from a present one. With required set, a success has a filled inner value,
    // so callers may unwrap it twice.
    auto it = obj.find(key);
    // A null counts as absent for an optional member only. A required null goes on to the type
    // test and is reported as not being a string.
    if (it == obj.end() || (!required && it->is_null())) {
        if (required) return std::unexpected(where + ": \"" + key + "\" is missing");
        return std::optional<std::string>{};
    }
    if (!it->is_string()) return std::unexpected(where + ": \"" + key + "\" must be a string");
    return std::optional<std::string>{it->get<std::string>()};
}

// Build paths stay inside builds/: relative, without ".." or root parts.
bool confined(const fs::path& rel) {
    if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return false;
    // Whole path parts are compared, so "..a/x" passes while "a/../b" is refused, although it
    // would lead back into the folder.
    for (const auto& part : rel) {
        if (part == "..") return false;
    }
    return true;
}

}  // namespace

std::expected<std::string, std::string> sha256_file(const fs::path& path) {
    // The smart pointers close the file and free the context on each of the early returns below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return std::unexpected("cannot open " + path.string());
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected("sha256 unavailable");
    std::vector<char> buf(1 << 20);
    for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), file.get());
        if (n > 0) EVP_DigestUpdate(ctx.get(), buf.data(), n);
        // A short read means end of file or a read error; ferror after the loop tells which. A
        // file of exactly 1 MiB takes a second read that returns 0 and adds nothing to the hash.
        if (n < buf.size()) break;
    }
    if (std::ferror(file.get())) return std::unexpected("cannot read " + path.string());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return hex(md, len);
}

bool secrets_equal(const std::string& a, const std::string& b) {
    auto da = digest(a);
    auto db = digest(b);
    return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

const Account* account_by_token(const Catalogue& catalogue, const std::string& token) {
    const Account* found = nullptr;
    for (const auto& account : catalogue.accounts) {
        // The comparison stands left of && so that it runs for each account even after a match.
        // Swapping the operands would skip it once an account is found.
        if (secrets_equal(account.token, token) && !found) found = &account;
    }
    return found;
}

const Account* account_by_login(const Catalogue& catalogue, const std::string& email,
                                const std::string& password) {
    for (const auto& account : catalogue.accounts) {
        // load_catalogue refuses duplicate e-mails, so the first match is the only one and its
        // password decides. Addresses are compared byte by byte, including case.
        if (account.email == email)
            return secrets_equal(account.password, password) ? &account : nullptr;
    }
    // Spend the same work for an unknown address as for a wrong password.
    (void)secrets_equal(password, email);
    return nullptr;
}

// An absent list and an empty one are opposites: without a list everybody holds the product, with
// an empty list nobody does.
bool holds(const Product& product, const Account& account) {
    if (!product.owners) return true;
    for (const auto& owner : *product.owners) {
        if (owner == account.email) return true;
    }
    return false;
}

std::string build_version(const Product& product) {
    return product.version.value_or("1.0.0");
}

std::expected<Catalogue, std::string> load_catalogue(const fs::path& dir) {
    const fs::path file = dir / "catalogue.json";
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + file.string());
    json doc;
    try {
        doc = json::parse(in);
    } catch (const json::exception& e) {
        return std::unexpected(file.string() + ": not valid JSON (" + e.what() + ")");
    }
    if (!doc.is_object()) return std::unexpected(file.string() + ": must hold a JSON object");

    Catalogue cat;
    std::error_code ec;
    // An absolute root keeps the build paths valid whatever the working folder is later. If it
    // cannot be worked out, the folder is used as given.
    cat.root = fs::absolute(dir, ec);
    if (ec) cat.root = dir;

    auto accounts = doc.find("accounts");
    if (accounts == doc.end() || !accounts->is_array())
        return std::unexpected(file.string() + ": \"accounts\" must be an array");
    std::set<std::string> emails, tokens;
    for (size_t i = 0; i < accounts->size(); ++i) {
        const json& a = (*accounts)[i];
        const std::string where = "accounts[" + std::to_string(i) + "]";
        if (!a.is_object()) return std::unexpected(where + ": must be an object");
        Account account;
        // Each JSON key is paired with the field it fills, so the three required members share one
        // check and one error path.
        for (auto [key, field] :
             {std::pair{"email", &account.email}, std::pair{"password", &account.password},
              std::pair{"token", &account.token}}) {
            auto v = string_member(a, key, true, where);
            if (!v) return std::unexpected(v.error());
            *field = **v;
        }
        // An empty token would let a bare "Bearer " header in.
        if (account.token.empty()) return std::unexpected(where + ": \"token\" must not be empty");
        // E-mails serve as the identity in logins and owners lists, and a token must lead to one
        // account, so a repeat of either stops the load.
        if (!emails.insert(account.email).second)
            return std::unexpected(where + ": e-mail " + account.email + " appears twice");
        if (!tokens.insert(account.token).second)
            return std::unexpected(where + ": token repeats an earlier account's token");
        cat.accounts.push_back(std::move(account));
    }

    auto products = doc.find("products");
    if (products == doc.end() || !products->is_array())
        return std::unexpected(file.string() + ": \"products\" must be an array");
    for (size_t i = 0; i < products->size(); ++i) {
        const json& p = (*products)[i];
        const std::string where = "products[" + std::to_string(i) + "]";
        if (!p.is_object()) return std::unexpected(where + ": must be an object");
        Product product;
        auto slug = string_member(p, "slug", true, where);
        if (!slug) return std::unexpected(slug.error());
        product.slug = **slug;
        auto name = string_member(p, "name", true, where);
        if (!name) return std::unexpected(name.error());
        product.name = **name;
        // Absent or null leaves the field empty, while "" is kept as an empty string; later code
        // can tell the two apart.
        auto version = string_member(p, "version", false, where);
        if (!version) return std::unexpected(version.error());
        product.version = *version;
        auto entrypoint = string_member(p, "entrypoint", false, where);
        if (!entrypoint) return std::unexpected(entrypoint.error());
        product.entrypoint = *entrypoint;

        auto build = string_member(p, "build", false, where);
        if (!build) return std::unexpected(build.error());
        // A product without a build is valid: it is still listed, but there is nothing to
        // download.
        if (*build) {
            fs::path rel(**build);
            if (!confined(rel))
                return std::unexpected(where + ": \"build\" must be a path inside builds/");
            Build b;
            // Joining relies on the check above: with an absolute right-hand side, the / operator
            // would drop the root and "builds" altogether.
            b.path = cat.root / "builds" / rel;
            if (!fs::is_regular_file(b.path, ec))
                return std::unexpected(where + ": build file " + b.path.string() + " not found");
            b.filename = b.path.filename().string();
            // Size and digest are fixed at load time. A file changed afterwards no longer matches
            // what the catalogue states.
            b.size = fs::file_size(b.path, ec);
            if (ec) return std::unexpected(where + ": cannot read " + b.path.string());
            auto sum = sha256_file(b.path);
            if (!sum) return std::unexpected(where + ": " + sum.error());
            b.sha256 = *sum;
            product.build = std::move(b);
        }

        if (auto owners = p.find("owners"); owners != p.end() && !owners->is_null()) {
            if (!owners->is_array())
                return std::unexpected(where + ": \"owners\" must be an array of e-mails");
            // Creates the list before filling it, so "owners": [] stays a present, empty list
            // instead of turning into "everybody".
            product.owners.emplace();
            for (const auto& o : *owners) {
                // The type test comes first because get<std::string>() throws on any other JSON
                // type.
                if (!o.is_string() || !emails.contains(o.get<std::string>()))
                    return std::unexpected(where + ": \"owners\" names an unknown account");
                product.owners->push_back(o.get<std::string>());
            }
        }
        cat.products.push_back(std::move(product));
    }
    return cat;
}

}  // namespace zel_devservice
