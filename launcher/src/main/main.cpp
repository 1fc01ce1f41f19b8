// Process entry: the smoke run with "--smoke" as argument 1, the window otherwise.

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "main/smoke.hpp"
#ifndef ZEL_NO_GUI
#include "main/window.hpp"
#endif

int main(int argc, char** argv) {
    // A closed output pipe must end a write with an error, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() >= 2 && args[1] == "--smoke") return zel_launcher::smoke(args);
#ifdef ZEL_NO_GUI
    std::fputs("Error: this build has no window; use --smoke\n", stderr);
    return 1;
#else
    return zel_launcher::run_window();
#endif
}
