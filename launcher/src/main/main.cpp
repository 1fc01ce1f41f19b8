// Process entry: the smoke run with "--smoke" as argument 1, the store's commands (--verify,
// --repair, --remove, --remove-old), the version with "--version" as the only argument, the
// window otherwise. Also the entry of the Windows console twin
// (ZEL_CONSOLE_TWIN, see console_twin.cpp), which hands the window on to the window program.

#include <cstdio>
#include <string>
#include <vector>

#include "main/command_line/smoke.hpp"
#include "main/command_line/store_commands.hpp"
#include "platform/platform.hpp"
#include "zel_version.h"
#if !defined(ZEL_NO_GUI) && !defined(ZEL_CONSOLE_TWIN)
#include "main/window.hpp"
#endif

#ifdef ZEL_CONSOLE_TWIN
namespace zel_launcher {
int open_window_program();
}
#endif

int main(int argc, char** argv) {
    zel_launcher::platform::prepare_process();
    const std::vector<std::string> args = zel_launcher::platform::command_line(argc, argv);
    if (args.size() >= 2 && args[1] == "--smoke") {
        zel_launcher::platform::attach_console();
        return zel_launcher::smoke(args);
    }
    if (zel_launcher::is_store_command(args)) {
        zel_launcher::platform::attach_console();
        return zel_launcher::store_command(args);
    }
    if (args.size() == 2 && args[1] == "--version") {
        zel_launcher::platform::attach_console();
        zel_launcher::platform::write_output(stdout, "zel-launcher " ZEL_VERSION "\n");
        return 0;
    }
#if defined(ZEL_CONSOLE_TWIN)
    return zel_launcher::open_window_program();
#elif defined(ZEL_NO_GUI)
    std::fputs("Error: this build has no window; use --smoke\n", stderr);
    return 1;
#else
    // A window program has no visible standard error: start-up failures go to a message box too.
    zel_launcher::platform::show_fatal_errors_in_box(true);
    return zel_launcher::run_window();
#endif
}
