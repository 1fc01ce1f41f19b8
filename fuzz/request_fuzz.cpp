// The request builder on arbitrary base addresses, paths and tokens: no crash, and whatever it
// accepts is an address without raw blanks or control bytes, with a token that a header
// line can carry (no CR or LF that would start a header of the sender's choosing).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/service/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Three fields separated by NUL bytes: base, path, token.
    std::string fields[3];
    int field = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && field < 2) {
            ++field;
            continue;
        }
        fields[field].push_back(static_cast<char>(data[i]));
    }
    zel_launcher::net::Request request;
    request.url = fields[0] + fields[1];
    request.bearer_token = fields[2];
    auto address = zel_launcher::net::request_address(request);
    if (!address) {
        if (address.error().kind != zel_launcher::net::HttpFailure::Builder) std::abort();
        return 0;
    }
    for (unsigned char c : *address) {
        if (c <= 0x20 || c == 0x7F) std::abort();
    }
    for (unsigned char c : fields[2]) {
        if (c == '\r' || c == '\n' || c == 0) std::abort();
    }
    return 0;
}
