#pragma once

namespace zel_launcher {

// Opens the main window and runs its frame loop until the user closes it. Returns the process
// exit status: 0 after the window closed; 1, with "Error: <reason>" on the standard error
// stream, when the window or its drawing context cannot be made.
int run_window();

}  // namespace zel_launcher
