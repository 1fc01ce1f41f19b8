#pragma once
// The user-visible texts of the platform layer that stand in for the system's own, in one
// place; the tests use the same constants.

namespace zel_launcher::platform::text {

// What os_error_text says for the virus scanner's errors (Windows 225 and 226) in place of the
// system's message, which names no way out: the scanner refused the file, or took it away.
inline constexpr const char* kVirusBlocked =
    "Антивирус заблокировал файл, посчитав его опасным. Если вы доверяете этому продукту, "
    "добавьте его папку в исключения антивируса и повторите попытку";
inline constexpr const char* kVirusRemoved =
    "Антивирус удалил файл, посчитав его опасным. Если вы доверяете этому продукту, "
    "добавьте его папку в исключения антивируса и повторите попытку";

}  // namespace zel_launcher::platform::text
