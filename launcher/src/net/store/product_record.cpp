#include "net/store/product_record.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "net/core/ascii.hpp"
#include "net/core/paths.hpp"
#include "net/service/wire.hpp"
#include "net/store/product_store.hpp"
#include "platform/disk.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// A record is a few hundred bytes; anything much larger is not one of ours.
constexpr std::size_t kRecordLimit = 64 * 1024;

bool is_ascii_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The rules the install holds the service's values to: slug and version one folder name each
// (no name of the store's own), the single file and the executable confined paths in the
// product folder, and no build saved over the marker.
bool names_places_of_ours(const Entitlement& product) {
    if (!product.latest) return false;
    const std::string version = build_version(product);
    if (!is_plain_name(product.slug) || !is_plain_name(version) || is_store_name(version))
        return false;
    const std::string& filename = product.latest->filename;
    if (!ends_with_nocase(filename, ".zip")) {
        auto file = confined_path(filename);
        if (!file || file->empty() || is_reserved_top_name(*file, kInstalledMarker)) return false;
    }
    const std::string& exe = is_ascii_blank(product.entrypoint) ? filename : product.entrypoint;
    auto relative = confined_path(exe);
    return relative && !relative->empty();
}

// The record, installed or not; `account` (when given) learns whose it is.
std::optional<Entitlement> read_any_record(const fs::path& apps, const fs::path& folder_name,
                                           std::string* account = nullptr) {
    const fs::path folder = apps / folder_name;
    // A link in place of the product folder would lead the reading elsewhere.
    if (platform::link_status(folder).kind != platform::FileKind::folder) return std::nullopt;
    auto text = platform::read_small_file(product_record_in(folder), kRecordLimit);
    if (!text) return std::nullopt;
    auto product = parse_product_record(*text, account);
    if (!product || platform::path_to_utf8(folder_name) != product->slug ||
        !names_places_of_ours(*product))
        return std::nullopt;
    return product;
}

// The account a record names, or none.
std::string account_of(const fs::path& record) {
    std::string account;
    if (auto text = platform::read_small_file(record, kRecordLimit))
        (void)parse_product_record(*text, &account);
    return account;
}

}  // namespace

bool same_account(std::string_view a, std::string_view b) {
    // E-mail addresses as the service compares them in practice: letter case aside.
    return !a.empty() && equals_nocase(a, b);
}

namespace {}  // namespace

fs::path product_record_in(const fs::path& product_folder) {
    return product_folder / ".zel-product.json";
}

void keep_product_record(const fs::path& product_folder, const Entitlement& product,
                         std::string_view account) {
    const fs::path record = product_record_in(product_folder);
    // Without an account the record stays the one of the account it names already.
    const std::string kept_account = account.empty() ? account_of(record) : std::string(account);
    const std::string text = encode_product_record(product, kept_account);
    if (platform::read_small_file(record, kRecordLimit) == text) return;
    fs::path temp = record;
    temp += ".tmp";
    // Made anew, never opened through whatever stands at the name.
    auto out = platform::OutFile::create_new(temp);
    if (!out) return;
    auto written = out->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    auto closed = out->close();
    if (!written || !closed || !platform::replace_file(temp, record))
        (void)platform::remove_file(temp);
}

void refresh_product_records(const fs::path& apps, const std::vector<Entitlement>& list,
                             std::string_view account) {
    for (const Entitlement& product : list) {
        if (!names_places_of_ours(product) ||
            !installed(apps, product.slug, build_version(product)))
            continue;
        const fs::path folder = apps / platform::path_from_utf8(product.slug);
        if (platform::link_status(folder).kind != platform::FileKind::folder) continue;
        auto lock = platform::FileLock::try_lock(lock_in(folder));
        if (!lock || !*lock) continue;
        keep_product_record(folder, product, account);
    }
}

std::optional<Entitlement> kept_record(const fs::path& apps, std::string_view slug) {
    if (!is_plain_name(slug)) return std::nullopt;
    return read_any_record(apps, platform::path_from_utf8(slug));
}

std::vector<Entitlement> kept_products(const fs::path& apps, std::string_view account,
                                       const std::vector<std::string>& order) {
    std::vector<Entitlement> kept;
    for (const fs::path& name : platform::folder_names(apps)) {
        std::string owner;
        auto product = read_any_record(apps, name, &owner);
        // Another account's product on this machine, or one of no account known, is not shown.
        if (!product || !same_account(owner, account) ||
            !installed(apps, product->slug, build_version(*product)))
            continue;
        kept.push_back(std::move(*product));
    }

    std::map<std::string_view, std::size_t> place;
    for (std::size_t i = 0; i < order.size(); ++i) place.emplace(order[i], i);
    const auto rank = [&](const Entitlement& p) {
        auto it = place.find(p.slug);
        return it == place.end() ? order.size() : it->second;
    };
    std::sort(kept.begin(), kept.end(), [&](const Entitlement& a, const Entitlement& b) {
        const std::size_t ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        if (a.name != b.name) return a.name < b.name;
        return a.slug < b.slug;
    });
    return kept;
}

}  // namespace zel_launcher::net
