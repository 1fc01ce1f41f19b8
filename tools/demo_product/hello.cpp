// The demo product as a program of its own, for systems that cannot run the demo's shell script
// (Windows): greets and leaves a trace of its run in its working folder, as the script does.
// ZEL_DEMO_WAIT_MS makes it stay that many milliseconds before it ends, so that a test can
// watch the launcher while a product runs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

int main() {
    std::puts("hello from the zel demo");
    std::fflush(stdout);

    const std::time_t now = std::time(nullptr);
    char date[64] = "";
    if (const std::tm* local = std::localtime(&now))
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", local);
    if (std::FILE* out = std::fopen("last-run.txt", "w")) {
        std::fprintf(out, "%s\n", date);
        std::fclose(out);
    }

    if (const char* wait = std::getenv("ZEL_DEMO_WAIT_MS")) {
        const long ms = std::strtol(wait, nullptr, 10);
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    return 0;
}
