// What keeping the list of an install's files costs beside the extraction it follows, and what
// checking the files against it takes. As the installer runs them: the archive mapped from the
// disk and unpacked into WORK/apps/bench/1.0, then the list made from the archive's directory
// (no file is read for it) and written beside the version folder, then every listed file read
// back and its CRC-32 compared. Prints the three times in seconds on standard output
// ("extract S", "list S", "check S") and appends them, on one line, to TIMES when given.
//
//   zel-bench-file-list ARCHIVE WORK [TIMES]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "net/store/file_list.hpp"
#include "net/store/verify.hpp"
#include "net/zip/extract.hpp"
#include "net/zip/reader.hpp"
#include "platform/disk.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    namespace net = zel_launcher::net;
    namespace platform = zel_launcher::platform;
    if (argc != 3 && argc != 4) {
        std::fputs("usage: zel-bench-file-list ARCHIVE WORK [TIMES]\n", stderr);
        return 2;
    }
    const std::filesystem::path apps = std::filesystem::path(argv[2]) / "apps";
    const std::filesystem::path product = apps / "bench", dir = product / "1.0";
    std::filesystem::create_directories(dir);

    auto t0 = std::chrono::steady_clock::now();
    auto mapped = platform::MappedFile::open(argv[1]);
    if (!mapped) {
        std::fprintf(stderr, "cannot map %s: %s\n", argv[1], mapped.error().c_str());
        return 1;
    }
    if (auto done = net::PendingExtraction(std::move(*mapped), dir).write(); !done) {
        std::fprintf(stderr, "%s\n", done.error().text.c_str());
        return 1;
    }
    const double extract = seconds_since(t0);

    // The installer makes the list from the archive it has open already; here it is opened
    // again, which the time includes.
    t0 = std::chrono::steady_clock::now();
    auto again = platform::MappedFile::open(argv[1]);
    if (!again) return 1;
    auto zip = net::zip::Archive::open(again->bytes());
    if (!zip) return 1;
    if (auto kept = net::keep_file_list(product, "1.0", net::list_of_archive(*zip)); !kept) {
        std::fprintf(stderr, "%s\n", kept.error().text.c_str());
        return 1;
    }
    const double list = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    auto check = net::check_files(apps, "bench", "1.0");
    const double checked = seconds_since(t0);
    if (!check || check->verdict != net::FileCheck::Verdict::fine) {
        std::fputs("the check did not find the files fine\n", stderr);
        return 1;
    }
    std::printf("extract %.6f\nlist %.6f\ncheck %.6f\n", extract, list, checked);
    if (argc == 4)
        std::ofstream(argv[3], std::ios::app) << extract << ' ' << list << ' ' << checked << '\n';
    return 0;
}
