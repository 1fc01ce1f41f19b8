// The session-file reader on arbitrary text; whatever it accepts must round-trip through the
// writer.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/service/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto saved = zel_launcher::net::parse_session(text);
    if (saved) {
        auto again = zel_launcher::net::parse_session(zel_launcher::net::encode_session(*saved));
        if (!again || *again != *saved) std::abort();
    }
    return 0;
}
