#pragma once
// The strict JSON reading that the service's answers and the launcher's own small files share:
// the whole text read by a SAX handler (no byte-order mark, no NUL, only white space after the
// value), values nobody asked for skipped whole without recursion, and strings written so
// that invalid UTF-8 never throws.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace zel_launcher::net::strict_json {

using json = nlohmann::json;

// nlohmann's reader quietly skips a leading byte-order mark; the service and the session file
// never carry one, so a text that begins with it is not the JSON we expect.
inline bool has_bom(std::string_view text) {
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB &&
           static_cast<unsigned char>(text[2]) == 0xBF;
}

// Parses the whole text (only white space may follow the value) into handler.
template <class Handler>
bool read_json(std::string_view text, Handler& handler) {
    if (has_bom(text)) return false;
    // The reader takes a NUL byte for the end of the input and would accept whatever follows
    // it; JSON has no place for one, escaped or not.
    if (text.find('\0') != std::string_view::npos) return false;
    return json::sax_parse(text.begin(), text.end(), &handler, json::input_format_t::json,
                           /*strict=*/true);
}

inline std::string quote(const std::string& s) {
    // Invalid UTF-8 cannot come from the user's typing, but must not throw either.
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Common part of the readers: values nobody asked for are skipped whole, however deep, without
// recursion. A reader calls skip_next() after an unknown key; every callback first asks
// skipped(), which swallows a scalar or tracks the nesting of a skipped container.
class Skipper {
  protected:
    void skip_next() { skip_next_ = true; }
    // For scalars: true when this value is (inside) a skipped one.
    bool skipped_scalar() {
        if (skip_depth_ > 0) return true;
        if (skip_next_) {
            skip_next_ = false;
            return true;
        }
        return false;
    }
    // For the start of an object or array.
    bool skipped_open() {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (skip_next_) {
            skip_next_ = false;
            skip_depth_ = 1;
            return true;
        }
        return false;
    }
    // For the end of an object or array.
    bool skipped_close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        return false;
    }
    bool skipping_inside() const { return skip_depth_ > 0; }

  private:
    bool skip_next_ = false;
    std::size_t skip_depth_ = 0;
};

}  // namespace zel_launcher::net::strict_json
