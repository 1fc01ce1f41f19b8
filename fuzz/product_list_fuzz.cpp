// The product-list reader on arbitrary bodies: no crash, and an accepted list survives a
// second reading of the same text unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/service/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto first = zel_launcher::net::parse_product_list(body);
    auto second = zel_launcher::net::parse_product_list(body);
    if (first.has_value() != second.has_value()) std::abort();
    if (first && *first != *second) std::abort();
    return 0;
}
