// Process entry: the smoke run with "--smoke" as argument 1, the window otherwise.

#include <cstdio>
#include <string>
#include <vector>

#include "main/smoke/smoke.hpp"
#include "platform/platform.hpp"
#ifndef ZEL_NO_GUI
#include "main/window.hpp"
#endif

int main(int argc, char** argv) {
    zel_launcher::platform::prepare_process();
    const std::vector<std::string> args = zel_launcher::platform::command_line(argc, argv);
    if (args.size() >= 2 && args[1] == "--smoke") {
        zel_launcher::platform::attach_console();
        return zel_launcher::smoke(args);
    }
#ifdef ZEL_NO_GUI
    std::fputs("Error: this build has no window; use --smoke\n", stderr);
    return 1;
#else
    return zel_launcher::run_window();
#endif
}
