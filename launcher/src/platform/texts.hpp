#pragma once
// The user-visible texts of the platform layer, in one place: those that stand in for the
// system's own messages and those of the stop box; the tests use the same constants. A text
// with values is one sentence with numbered holes, filled by fill (platform/fill.hpp).

namespace zel_launcher::platform::text {

// What os_error_text says for the virus scanner's errors (Windows 225 and 226) in place of the
// system's message, which names no way out: the scanner refused the file, or took it away.
inline constexpr const char* kVirusBlocked =
    "Антивирус заблокировал файл, посчитав его опасным. Если вы доверяете этому продукту, "
    "добавьте его папку в исключения антивируса и повторите попытку";
inline constexpr const char* kVirusRemoved =
    "Антивирус удалил файл, посчитав его опасным. Если вы доверяете этому продукту, "
    "добавьте его папку в исключения антивируса и повторите попытку";

// Windows: a product whose manifest asks for administrator rights, and the user said no.
inline constexpr const char* kElevationRefused =
    "программе нужны права администратора, а запрос на них был отклонён";
// Windows starts no program from a working folder longer than this: {1} its length, {2} the most.
inline constexpr const char* kFolderTooLong =
    "папка программы длиннее, чем Windows допускает для запуска ({1} символов, можно не больше "
    "{2}). Сообщите издателю продукта, что файл запуска лежит в слишком глубокой папке сборки";

// The message box of a program that cannot go on (fatal, and the window's own start-up
// failures): {1} what to do, {2} the reason.
inline constexpr const char* kStopBoxTitle = "zel Launcher";
inline constexpr const char* kStopBox = "{1}\n\nПодробности: {2}";
// What to do, when the one who stops has nothing better to say.
inline constexpr const char* kCannotGoOn = "zel Launcher не может продолжить работу.";

}  // namespace zel_launcher::platform::text
