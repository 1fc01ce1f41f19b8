#pragma once
// The store's commands for support and scripts, beside the smoke run and in its manner: plain
// lines on the standard output, a failure on the standard error, and the exit status 0 when
// all is well, kSmokeStepFailed otherwise, kSmokeUsage on a short command line (and, for the
// commands that remove or write, on a value too many or a version that names no folder).
//   --verify SLUG                    every installed version's files checked
//   --repair EMAIL PASSWORD SLUG     the version the service announces mended
//   --remove SLUG                    the whole product removed
//   --remove SLUG VERSION            that version alone removed
//   --remove-old SLUG                every version but the one the service announced last
//                                    (by the product's kept record) removed

#include <string>
#include <vector>

namespace zel_launcher {

// Whether args[1] names one of the commands above.
[[nodiscard]] bool is_store_command(const std::vector<std::string>& args);
// Runs it; args as main received them.
int store_command(const std::vector<std::string>& args);

}  // namespace zel_launcher
