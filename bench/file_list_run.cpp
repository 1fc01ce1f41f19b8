// The installer's unpacking with the list of files kept: the archive mapped from the disk, the
// extraction begun, the list made from the archive's directory while its helpers decode (as
// install.cpp does), the files written, the list written beside the version folder. Then every
// listed file read back and checked against the list. Prints "install S" (map to list written)
// and "check S" on standard output, and appends both, on one line, to TIMES when given. With
// --without, the very same unpacking with no list and no check, to hold against it.
//
//   zel-bench-file-list [--without] ARCHIVE WORK [TIMES]     (into WORK/apps/bench/1.0)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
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
    const bool without = argc > 1 && std::string_view(argv[1]) == "--without";
    if (without) {
        --argc;
        ++argv;
    }
    if (argc != 3 && argc != 4) {
        std::fputs("usage: zel-bench-file-list [--without] ARCHIVE WORK [TIMES]\n", stderr);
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
    auto zip = net::zip::Archive::open(mapped->bytes());
    if (!zip) return 1;
    net::PendingExtraction extraction(std::move(*mapped), dir);
    net::FileList list;
    if (!without) list = net::list_of_archive(*zip);
    if (auto done = extraction.write(); !done) {
        std::fprintf(stderr, "%s\n", done.error().text.c_str());
        return 1;
    }
    if (without) {
        const double install = seconds_since(t0);
        std::printf("install %.6f\n", install);
        if (argc == 4) std::ofstream(argv[3], std::ios::app) << install << '\n';
        return 0;
    }
    if (auto kept = net::keep_file_list(product, "1.0", list); !kept) {
        std::fprintf(stderr, "%s\n", kept.error().text.c_str());
        return 1;
    }
    const double install = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    auto check = net::check_files(apps, "bench", "1.0");
    const double checked = seconds_since(t0);
    if (!check || check->verdict != net::FileCheck::Verdict::fine) {
        std::fputs("the check did not find the files fine\n", stderr);
        return 1;
    }
    std::printf("install %.6f\ncheck %.6f\n", install, checked);
    if (argc == 4) std::ofstream(argv[3], std::ios::app) << install << ' ' << checked << '\n';
    return 0;
}
