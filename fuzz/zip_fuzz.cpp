// Extracts arbitrary bytes as an archive into a fresh folder and checks that nothing was
// written beside it: the folder's parent must hold the folder alone.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/zip/extract.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path root = [] {
        std::string templ = (fs::temp_directory_path() / "zel-fuzz-XXXXXX").string();
        if (!::mkdtemp(templ.data())) std::abort();
        return fs::path(templ);
    }();
    const fs::path dest = root / "dest";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(dest);

    auto result = zel_launcher::net::extract_zip({data, size}, dest);
    if (!result && !(result.error().starts_with("zip: ") || result.error().starts_with("fs: ")))
        std::abort();

    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path() != dest) std::abort();  // escaped the destination
    }
    return 0;
}
