#include "net/store/product_record.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "net/core/ascii.hpp"
#include "net/core/paths.hpp"
#include "net/service/strict_json.hpp"
#include "net/store/product_store.hpp"
#include "net/store/service_values.hpp"
#include "platform/disk.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

// A record is a few hundred bytes; anything much larger is not one of ours.
constexpr std::size_t kRecordLimit = 64 * 1024;

using json = nlohmann::json;
using strict_json::quote;
using strict_json::read_json;
using strict_json::Skipper;

// The record: a compact object with slug, name, version (a string or null), entrypoint, the
// build's file name and, when known, the account whose product it is; it reads back as the same
// product with a build of that file name (its size and digest are not kept). Read as strictly as
// the service's list: one object, the five members with their types (entrypoint may be missing,
// as in the list), the account a string when present, duplicates rejected, other members
// ignored, only white space around it; nullopt on any violation.
class ProductRecordReader : Skipper {
  public:
    Entitlement record;
    std::string filename;
    std::string account;
    bool done = false;

    bool null() {
        if (skipped_scalar()) return true;
        return depth_ == 1 && std::exchange(pending_, Field::None) == Field::Version;  // absent
    }
    bool boolean(bool) { return skipped_scalar(); }
    bool number_integer(std::int64_t) { return skipped_scalar(); }
    bool number_unsigned(std::uint64_t) { return skipped_scalar(); }
    bool number_float(double, const std::string&) { return skipped_scalar(); }
    bool binary(json::binary_t&) { return false; }
    bool string(std::string& s) {
        if (skipped_scalar()) return true;
        if (depth_ != 1) return false;
        switch (std::exchange(pending_, Field::None)) {
            case Field::Slug:
                record.slug = std::move(s);
                return true;
            case Field::Name:
                record.name = std::move(s);
                return true;
            case Field::Version:
                record.version = std::move(s);
                return true;
            case Field::Entrypoint:
                record.entrypoint = std::move(s);
                return true;
            case Field::Filename:
                filename = std::move(s);
                return true;
            case Field::Account:
                account = std::move(s);
                return true;
            default:
                return false;
        }
    }
    bool start_object(std::size_t) {
        if (skipped_open()) return true;
        if (depth_ != 0 || done) return false;
        depth_ = 1;
        return true;
    }
    bool key(std::string& k) {
        if (skipping_inside()) return true;
        pending_ = Field::None;
        for (const auto& [name, field] : kFields)
            if (k == name) {
                if (seen_ & bit(field)) return false;
                seen_ |= bit(field);
                pending_ = field;
                return true;
            }
        skip_next();
        return true;
    }
    bool end_object() {
        if (skipped_close()) return true;
        if (depth_ != 1) return false;
        depth_ = 0;
        done = (seen_ & bit(Field::Slug)) && (seen_ & bit(Field::Name)) &&
               (seen_ & bit(Field::Version)) && (seen_ & bit(Field::Filename));
        return done;
    }
    bool start_array(std::size_t) { return skipped_open(); }
    bool end_array() { return skipped_close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    enum class Field : unsigned { None, Slug, Name, Version, Entrypoint, Filename, Account };
    static constexpr std::pair<std::string_view, Field> kFields[] = {
        {"slug", Field::Slug},         {"name", Field::Name},
        {"version", Field::Version},   {"entrypoint", Field::Entrypoint},
        {"filename", Field::Filename}, {"account", Field::Account}};
    static unsigned bit(Field f) { return 1u << static_cast<unsigned>(f); }

    int depth_ = 0;
    Field pending_ = Field::None;
    unsigned seen_ = 0;
};

std::string encode_record(const Entitlement& product, std::string_view account) {
    const std::string filename = product.latest ? product.latest->filename : std::string();
    return "{\"slug\":" + quote(product.slug) + ",\"name\":" + quote(product.name) +
           ",\"version\":" + (product.version ? quote(*product.version) : std::string("null")) +
           ",\"entrypoint\":" + quote(product.entrypoint) + ",\"filename\":" + quote(filename) +
           (account.empty() ? std::string() : ",\"account\":" + quote(std::string(account))) + "}";
}

std::optional<Entitlement> parse_record(std::string_view text, std::string* account = nullptr) {
    ProductRecordReader reader;
    if (!read_json(text, reader) || !reader.done) return std::nullopt;
    reader.record.latest = Latest{std::move(reader.filename), 0, {}};
    if (account) *account = std::move(reader.account);
    return std::move(reader.record);
}

// The record, installed or not; `account` (when given) learns whose it is.
std::optional<Entitlement> read_any_record(const fs::path& apps, const fs::path& folder_name,
                                           std::string* account = nullptr) {
    const fs::path folder = apps / folder_name;
    // A link in place of the product folder would lead the reading elsewhere.
    if (platform::link_status(folder).kind != platform::FileKind::folder) return std::nullopt;
    auto text = platform::read_small_file(product_record_in(folder), kRecordLimit);
    if (!text) return std::nullopt;
    auto product = parse_record(*text, account);
    if (!product || platform::path_to_utf8(folder_name) != product->slug ||
        !names_places_of_ours(*product))
        return std::nullopt;
    return product;
}

// The account a record names, or none.
std::string account_of(const fs::path& record) {
    std::string account;
    if (auto text = platform::read_small_file(record, kRecordLimit))
        (void)parse_record(*text, &account);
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
    const std::string text = encode_record(product, kept_account);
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
