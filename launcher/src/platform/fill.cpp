#include "platform/fill.hpp"

namespace zel_launcher::platform::text {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(pattern.size() + 16 * values.size());
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t open = pattern.find('{', at);
        if (open == std::string_view::npos) {
            out.append(pattern.substr(at));
            break;
        }
        out.append(pattern.substr(at, open - at));
        // The hole's number, read no further than a value could go.
        std::size_t end = open + 1, number = 0;
        while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9' &&
               number <= values.size()) {
            number = number * 10 + static_cast<std::size_t>(pattern[end] - '0');
            ++end;
        }
        if (end > open + 1 && end < pattern.size() && pattern[end] == '}' && number >= 1 &&
            number <= values.size()) {
            out.append(values.begin()[number - 1]);
            at = end + 1;
        } else {
            out.push_back('{');
            at = open + 1;
        }
    }
    return out;
}

}  // namespace zel_launcher::platform::text
