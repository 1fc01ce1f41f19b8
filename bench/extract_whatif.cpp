// What-if measurements for the extraction fast path, built from the project's own ZIP reader
// and file writer: the same work as extract_zip, with the entries spread over N threads and,
// optionally, large entries written in pieces while they are still in the cache. Not used by
// the launcher; it tells how much a change to extract_zip would gain before anyone makes it.
//
//   zel-bench-extract-whatif ARCHIVE DEST THREADS [TIMES]
//
// Prints the time of the extraction (the archive is read into memory first, as in
// zel-bench-extract).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/core/files.hpp"
#include "net/core/paths.hpp"
#include "net/zip/reader.hpp"

namespace fs = std::filesystem;
using namespace zel_launcher::net;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fputs("usage: zel-bench-extract-whatif ARCHIVE DEST THREADS [TIMES]\n", stderr);
        return 2;
    }
    const auto size = fs::file_size(argv[1]);
    std::vector<std::uint8_t> archive(size);
    std::ifstream(argv[1], std::ios::binary)
        .read(reinterpret_cast<char*>(archive.data()), static_cast<std::streamsize>(size));
    const fs::path dest = argv[2];
    fs::create_directories(dest);
    const int threads = std::max(1, std::atoi(argv[3]));

    const auto t0 = std::chrono::steady_clock::now();
    auto zip = zip::Archive::open(archive);
    if (!zip) {
        std::fprintf(stderr, "%s\n", zip.error().text.c_str());
        return 1;
    }
    // Folders first, on one thread, so the workers only write files.
    std::vector<std::pair<std::size_t, fs::path>> files;
    std::set<fs::path> parents;
    for (std::size_t i = 0; i < zip->size(); ++i) {
        auto relative = confined_path(zip->info(i).name);
        if (!relative) continue;
        fs::path target = dest / *relative;
        const std::string& n = zip->info(i).name;
        if (!n.empty() && n.back() == '/') {
            fs::create_directories(target);
            continue;
        }
        if (parents.insert(target.parent_path()).second)
            fs::create_directories(target.parent_path());
        files.emplace_back(i, std::move(target));
    }
    // Largest first, so that one big entry does not start last and run alone.
    std::stable_sort(files.begin(), files.end(), [&](const auto& a, const auto& b) {
        return zip->info(a.first).uncompressed_size > zip->info(b.first).uncompressed_size;
    });

    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::string error;
    auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < files.size();) {
            auto file = zip->by_index(files[k].first);
            auto content = file ? file->read() : Result<Buffer>(std::unexpected(file.error()));
            auto written = content ? write_whole_file(files[k].second, content->span())
                                   : Result<void>(std::unexpected(content.error()));
            if (!written) {
                std::lock_guard lock(error_mutex);
                error = written.error().text;
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%.6f\n", took.count());
    if (argc == 5) std::ofstream(argv[4], std::ios::app) << took.count() << '\n';
    return 0;
}
