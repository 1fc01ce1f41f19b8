#include "net/service/wire.hpp"

#include <cstdint>
#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

#include "net/service/strict_json.hpp"

namespace zel_launcher::net {

namespace {

using json = nlohmann::json;
using strict_json::quote;
using strict_json::read_json;
using strict_json::Skipper;

// The product list: an array of product objects, read by the rules of the wire form without
// building a document, so a long list costs one pass and deep junk costs no stack.
class ProductListReader : Skipper {
  public:
    std::vector<Entitlement> products;
    bool done = false;

    bool null() {
        if (skipped_scalar()) return true;
        if (depth_ == kInRecord && pending_ == Field::Version) return true;  // absent
        if (depth_ == kInRecord && pending_ == Field::Latest) return true;   // no build
        return false;
    }
    bool boolean(bool) { return skipped_scalar(); }
    bool number_integer(std::int64_t v) {
        if (skipped_scalar()) return true;
        if (depth_ == kInLatest && pending_ == Field::Size) {
            latest_.size = v;
            return true;
        }
        return false;
    }
    bool number_unsigned(std::uint64_t v) {
        if (skipped_scalar()) return true;
        if (depth_ == kInLatest && pending_ == Field::Size &&
            v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            latest_.size = static_cast<std::int64_t>(v);
            return true;
        }
        return false;
    }
    // Fractions, exponents and integers beyond 64 bits all arrive here.
    bool number_float(double, const std::string&) { return skipped_scalar(); }
    bool string(std::string& s) {
        if (skipped_scalar()) return true;
        if (depth_ == kInRecord) {
            switch (pending_) {
                case Field::Slug:
                    record_.slug = std::move(s);
                    return true;
                case Field::Name:
                    record_.name = std::move(s);
                    return true;
                case Field::Version:
                    record_.version = std::move(s);
                    return true;
                case Field::Entrypoint:
                    record_.entrypoint = std::move(s);
                    return true;
                default:
                    return false;
            }
        }
        if (depth_ == kInLatest) {
            switch (pending_) {
                case Field::Filename:
                    latest_.filename = std::move(s);
                    return true;
                case Field::Sha256:
                    latest_.sha256 = std::move(s);
                    return true;
                default:
                    return false;
            }
        }
        return false;
    }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) {
        if (skipped_open()) return true;
        if (depth_ == kInList) {
            record_ = Entitlement{};
            seen_ = 0;
            depth_ = kInRecord;
            return true;
        }
        if (depth_ == kInRecord && pending_ == Field::Latest) {
            latest_ = Latest{};
            latest_seen_ = 0;
            depth_ = kInLatest;
            return true;
        }
        return false;
    }
    bool key(std::string& k) {
        if (skipping_inside()) return true;
        pending_ = Field::None;
        if (depth_ == kInRecord) {
            if (k == "slug") return own(Field::Slug, seen_);
            if (k == "name") return own(Field::Name, seen_);
            if (k == "version") return own(Field::Version, seen_);
            if (k == "entrypoint") return own(Field::Entrypoint, seen_);
            if (k == "latest") return own(Field::Latest, seen_);
        } else if (depth_ == kInLatest) {
            if (k == "filename") return own(Field::Filename, latest_seen_);
            if (k == "size") return own(Field::Size, latest_seen_);
            if (k == "sha256") return own(Field::Sha256, latest_seen_);
        }
        skip_next();
        return true;
    }
    bool end_object() {
        if (skipped_close()) return true;
        pending_ = Field::None;
        if (depth_ == kInLatest) {
            if (!has(latest_seen_, Field::Filename) || !has(latest_seen_, Field::Size) ||
                !has(latest_seen_, Field::Sha256))
                return false;
            record_.latest = std::move(latest_);
            depth_ = kInRecord;
            return true;
        }
        if (depth_ == kInRecord) {
            if (!has(seen_, Field::Slug) || !has(seen_, Field::Name)) return false;
            products.push_back(std::move(record_));
            depth_ = kInList;
            return true;
        }
        return false;
    }
    bool start_array(std::size_t) {
        if (skipped_open()) return true;
        if (depth_ == kTop) {
            depth_ = kInList;
            return true;
        }
        return false;
    }
    bool end_array() {
        if (skipped_close()) return true;
        if (depth_ == kInList) {
            depth_ = kTop;
            done = true;
            return true;
        }
        return false;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    enum class Field : unsigned {
        None,
        Slug,
        Name,
        Version,
        Entrypoint,
        Latest,
        Filename,
        Size,
        Sha256
    };
    static constexpr int kTop = 0, kInList = 1, kInRecord = 2, kInLatest = 3;

    static unsigned bit(Field f) { return 1u << static_cast<unsigned>(f); }
    static bool has(unsigned seen, Field f) { return (seen & bit(f)) != 0; }
    // An own key: a second occurrence in the same object is a violation.
    bool own(Field f, unsigned& seen) {
        if (has(seen, f)) return false;
        seen |= bit(f);
        pending_ = f;
        return true;
    }

    int depth_ = kTop;
    Field pending_ = Field::None;
    Entitlement record_;
    Latest latest_;
    unsigned seen_ = 0;
    unsigned latest_seen_ = 0;
};

// A product's kept record: one object of string members, version also null; nothing nested.
// token.json: one object with string members token and email, others ignored.
class SessionReader : Skipper {
  public:
    std::optional<std::string> token, email;

    bool null() { return skipped_scalar(); }
    bool boolean(bool) { return skipped_scalar(); }
    bool number_integer(std::int64_t) { return skipped_scalar(); }
    bool number_unsigned(std::uint64_t) { return skipped_scalar(); }
    bool number_float(double, const std::string&) { return skipped_scalar(); }
    bool binary(json::binary_t&) { return false; }
    bool string(std::string& s) {
        if (skipped_scalar()) return true;
        if (depth_ != 1 || !pending_) return false;
        *pending_ = std::move(s);
        pending_ = nullptr;
        return true;
    }
    bool start_object(std::size_t) {
        if (skipped_open()) return true;
        if (depth_ != 0) return false;
        depth_ = 1;
        return true;
    }
    bool key(std::string& k) {
        if (skipping_inside()) return true;
        pending_ = nullptr;
        std::optional<std::string>* member = k == "token"   ? &token
                                             : k == "email" ? &email
                                                            : nullptr;
        if (!member) {
            skip_next();
            return true;
        }
        if (member->has_value() || (member == &token ? token_seen_ : email_seen_)) return false;
        (member == &token ? token_seen_ : email_seen_) = true;
        pending_ = member;
        return true;
    }
    bool end_object() {
        if (skipped_close()) return true;
        depth_ = 0;
        return true;
    }
    bool start_array(std::size_t) { return skipped_open(); }
    bool end_array() { return skipped_close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    int depth_ = 0;
    std::optional<std::string>* pending_ = nullptr;
    bool token_seen_ = false, email_seen_ = false;
};

// The sign-in answer: any JSON; the string member "token" of a top-level object, if any.
// A member given twice counts with its last value.
class LoginReader : Skipper {
  public:
    std::optional<std::string> token;

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(std::int64_t) { return value(); }
    bool number_unsigned(std::uint64_t) { return value(); }
    bool number_float(double, const std::string&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool string(std::string& s) {
        if (skipped_scalar()) return true;
        if (depth_ == 1 && pending_) token = std::move(s);
        pending_ = false;
        return true;
    }
    bool start_object(std::size_t) {
        if (skipped_open()) return true;
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        // A container as the value of "token" (or at the top): not a string token.
        if (pending_) token.reset();
        pending_ = false;
        skip_next();
        return skipped_open();
    }
    bool key(std::string& k) {
        if (skipping_inside()) return true;
        pending_ = k == "token";
        if (!pending_) skip_next();
        return true;
    }
    bool end_object() {
        if (skipped_close()) return true;
        depth_ = 0;
        return true;
    }
    bool start_array(std::size_t) {
        if (skipped_open()) return true;
        if (pending_) token.reset();
        pending_ = false;
        skip_next();
        return skipped_open();
    }
    bool end_array() { return skipped_close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    bool value() {
        if (skipped_scalar()) return true;
        if (pending_) token.reset();
        pending_ = false;
        return true;
    }
    int depth_ = 0;
    bool pending_ = false;
};

}  // namespace

std::optional<std::vector<Entitlement>> parse_product_list(std::string_view body) {
    ProductListReader reader;
    if (!read_json(body, reader) || !reader.done) return std::nullopt;
    return std::move(reader.products);
}

std::optional<Saved> parse_session(std::string_view text) {
    SessionReader reader;
    if (!read_json(text, reader) || !reader.token || !reader.email) return std::nullopt;
    return Saved{std::move(*reader.token), std::move(*reader.email)};
}

std::string encode_session(const Saved& saved) {
    return "{\"token\":" + quote(saved.token) + ",\"email\":" + quote(saved.email) + "}";
}

LoginReply parse_login_reply(std::string_view body) {
    LoginReader reader;
    LoginReply reply;
    reply.json = read_json(body, reader);
    if (reply.json) reply.token = std::move(reader.token);
    return reply;
}

std::string encode_login(const std::string& email, const std::string& password) {
    return "{\"email\":" + quote(email) + ",\"password\":" + quote(password) + "}";
}

}  // namespace zel_launcher::net
