// Our hashing alone: maps the file (no copy, as the download buffer is already in memory) and
// times only the sha256_hex call. Prints the digest and that time in seconds; the whole program
// is also timed from outside, to compare with openssl dgst and sha256sum.
//
//   zel-bench-sha256 FILE [TIMES]     (TIMES: a file the call's time is appended to)

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include "net/store/digest.hpp"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: zel-bench-sha256 FILE [TIMES]\n", stderr);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map =
        size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) {
        std::fprintf(stderr, "cannot map %s\n", argv[1]);
        return 1;
    }
    const std::string_view data(static_cast<const char*>(map), size);

    const auto t0 = std::chrono::steady_clock::now();
    const std::string hex = zel_launcher::net::sha256_hex(data);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    std::printf("%s  %s\n%.6f\n", hex.c_str(), argv[1], took.count());
    if (argc == 3) {
        if (std::FILE* f = std::fopen(argv[2], "a")) {
            std::fprintf(f, "%.6f\n", took.count());
            std::fclose(f);
        }
    }
    if (map) ::munmap(map, size);
    ::close(fd);
    return 0;
}
