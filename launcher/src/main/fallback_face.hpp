// The fall-back face built into the program (DejaVu Sans, cut down to Latin, Cyrillic and the
// screens' symbols): the window draws with it when the system has no face for those.
#pragma once

#include <span>

namespace zel_launcher {

// The bytes of the TrueType file, for the life of the program.
std::span<const unsigned char> fallback_face();

}  // namespace zel_launcher
