#pragma once
// The catalogue the dev service serves: accounts, products and their build files, read once
// at start-up from a folder holding catalogue.json and builds/.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zel_devservice {

namespace fs = std::filesystem;

struct Account {
    std::string email;
    std::string password;
    std::string token;
};

struct Build {
    fs::path path;  // absolute, inside the catalogue's builds/ folder
    std::string filename;
    std::uint64_t size = 0;
    std::string sha256;  // 64 lowercase hex digits
};

struct Product {
    std::string slug;
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> entrypoint;
    std::optional<Build> build;
    // E-mail addresses of the holders; without a list every account holds the product.
    std::optional<std::vector<std::string>> owners;
};

struct Catalogue {
    fs::path root;
    std::vector<Account> accounts;
    std::vector<Product> products;
};

// Reads DIR/catalogue.json and hashes every build file. The error is one line for the user.
[[nodiscard]] std::expected<Catalogue, std::string> load_catalogue(const fs::path& dir);

// SHA-256 of a file as 64 lowercase hex digits, read in chunks so large builds stay on disk.
[[nodiscard]] std::expected<std::string, std::string> sha256_file(const fs::path& path);

// Equality of two secrets that takes the same time wherever they differ and whatever their
// lengths (both sides are hashed first, then compared with a constant-time comparison).
bool secrets_equal(const std::string& a, const std::string& b);

// The account whose token is `token`, checked against every account without an early exit.
const Account* account_by_token(const Catalogue& catalogue, const std::string& token);

// The account with this e-mail when the password matches, otherwise null.
const Account* account_by_login(const Catalogue& catalogue, const std::string& email,
                                const std::string& password);

bool holds(const Product& product, const Account& account);

// The version under which a build is asked for: the product's own, or "1.0.0" without one.
std::string build_version(const Product& product);

}  // namespace zel_devservice
