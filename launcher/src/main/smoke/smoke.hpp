#pragma once
// The command-line smoke run: sign in, find a product by slug, install it if needed, start it.

#include <string>
#include <string_view>
#include <vector>

namespace zel_launcher {

// args as main received them: program, "--smoke", e-mail, password, slug, ignored rest.
// Returns the exit status: 0 on success, 101 when a step fails, 2 on a short command line.
int smoke(const std::vector<std::string>& args);

// Text in straight double quotes with quotation marks, backslashes and control characters
// escaped by a backslash: "a\"b\n".
std::string debug_quoted(std::string_view text);

// Lines go out at once: a started product shares this output and must not overtake us.
void out_line(const std::string& line);
// The step's text, ": " and the failure quoted, on the standard error stream; kSmokeStepFailed.
int step_failed(const char* step, const std::string& error);

inline constexpr int kSmokeStepFailed = 101;
inline constexpr int kSmokeUsage = 2;

}  // namespace zel_launcher
