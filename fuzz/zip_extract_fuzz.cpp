// Extracts arbitrary bytes as an archive onto the disk, as an install does (the archive is
// handed over whole, so its pages are given back while entries are written), into a fresh
// folder on a memory-backed file system when there is one. Slower than zip_fuzz.cpp by far:
// this target is about the writing side, the decoding is fuzzed there.
//
// Beyond "no crash, no sanitizer report":
// - every error begins with "zip: " or "fs: ";
// - nothing is written beside the destination folder, and no marker of a complete build in it;
// - when every entry reads in memory, extraction fails for the disk's reasons only ("fs: "),
//   and when it succeeds each file holds what the last entry of its name decoded to.

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "net/core/buffer.hpp"
#include "net/core/paths.hpp"
#include "net/zip/extract.hpp"
#include "net/zip/reader.hpp"

namespace fs = std::filesystem;
namespace net = zel_launcher::net;

namespace {

fs::path make_root() {
    std::error_code ec;
    fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string templ = (base / "zel-fuzz-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    return templ;
}

// What extraction should leave below the destination, read in memory: the content of each
// file by its relative path. False when some entry does not read, so extraction may fail.
bool expected_files(std::span<const std::uint8_t> data, std::map<fs::path, std::string>& files) {
    auto archive = net::zip::Archive::open(data);
    if (!archive) return false;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        auto file = archive->by_index(i);
        if (!file) return false;
        auto relative = net::confined_path(file->name());
        if (!relative || file->is_dir() ||
            net::is_reserved_top_name(*relative, net::kInstalledMarker))
            continue;
        auto content = file->read();
        if (!content) return false;
        // An empty path is the folder itself: no file to compare.
        if (!relative->empty())
            files[*relative].assign(reinterpret_cast<const char*>(content->data()),
                                    content->size());
    }
    return true;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) std::abort();
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One folder for the whole run, removed when the fuzzer exits.
    static const struct Scratch {
        fs::path root = make_root();
        ~Scratch() {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } scratch;
    const fs::path& root = scratch.root;
    const fs::path dest = root / "dest";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(dest);

    std::map<fs::path, std::string> files;
    const bool readable = expected_files({data, size}, files);

    net::Buffer archive;
    if (!archive.append(data, size)) std::abort();
    auto result = net::PendingExtraction(std::move(archive), dest).write();
    if (!result) {
        const std::string& e = result.error().text;
        if (e.starts_with("zip: ") ? readable : !e.starts_with("fs: ")) std::abort();
    }

    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path() != dest) std::abort();  // escaped the destination
    }
    // Only the installer writes the marker, whatever the archive names.
    for (const auto& entry : fs::directory_iterator(dest)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == net::kInstalledMarker) std::abort();
    }
    if (result) {
        for (const auto& [relative, content] : files) {
            if (file_text(dest / relative) != content) std::abort();
        }
    }
    return 0;
}
