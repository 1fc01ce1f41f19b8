#pragma once
// Every user-visible text of the service client and the installer, in one place. The system's
// error that follows "fs: " is the platform's os_error_text; the texts it puts in place of the
// system's own message are in platform/texts.hpp.

#include "net/core/error.hpp"  // kFs, kZip

namespace zel_launcher::net::text {

// Prefixes end in one blank; the detail follows.
inline constexpr const char* kNetwork = "сеть: ";
inline constexpr const char* kResponse = "ответ: ";
inline constexpr const char* kServerError = "ошибка сервера: ";
inline constexpr const char* kDownloadError = "ошибка загрузки: ";
inline constexpr const char* kReadError = "ошибка чтения: ";
inline constexpr const char* kServerStatus = "сервер вернул статус ";

inline constexpr const char* kWrongCredentials = "Неверный email или пароль";
inline constexpr const char* kNoToken = "нет токена";
inline constexpr const char* kUnauthorized = "401";

inline constexpr const char* kNoBuild = "Для этого продукта ещё нет загруженных билдов";
inline constexpr const char* kDownloading = "Загрузка обновления…";
inline constexpr const char* kVerifying = "Проверка целостности…";
inline constexpr const char* kInstalling = "Распаковка и установка…";
inline constexpr const char* kChecksumMismatch = "Контрольная сумма sha256 не совпала";
inline constexpr const char* kExecutableNotFound = "Не найден исполняемый файл: ";
// A slug, version, file name or entrypoint from the service that would leave its folder.
inline constexpr const char* kUnsafePath = "Недопустимый путь от сервера: ";
// A slug given on the command line that names no single folder; the value follows.
inline constexpr const char* kBadSlugArgument = "Недопустимое имя продукта: ";

// The disk cannot hold the download or the unpacked build; what is needed and what is free
// follow ("нужно 3,2 ГБ, свободно 1,1 ГБ").
inline constexpr const char* kNoSpace = "Недостаточно места на диске: ";
// A folder stands where the launcher keeps a file of its own; its path follows.
inline constexpr const char* kFolderInTheWay =
    "Вместо служебного файла лаунчера найдена папка. Удалите или переименуйте её: ";
// Another launcher installs the same product right now.
inline constexpr const char* kInstallRunning =
    "Этот продукт уже устанавливается другим окном лаунчера";

// What is installed: a removal that stopped names what it left after the system's reason
// ("fs: …; не удалено: <path>"); the check and the repair of installed files.
inline constexpr const char* kNotRemoved = "; не удалено: ";
inline constexpr const char* kNotInstalled = "Эта версия продукта не установлена";
inline constexpr const char* kCheckingFiles = "Проверка файлов…";
inline constexpr const char* kRepairing = "Восстановление файлов…";

// The outcome of a check, of a repair and of a removal, in the window and in the commands
// --verify, --repair, --remove and --remove-old.
inline constexpr const char* kFilesFine = "Все файлы в порядке";
inline constexpr const char* kFileDamaged = "повреждён: ";
inline constexpr const char* kFileMissing = "отсутствует: ";
// "Повреждено файлов: 2, отсутствует: 1".
inline constexpr const char* kDamagedCount = "Повреждено файлов: ";
inline constexpr const char* kMissingCount = ", отсутствует: ";
inline constexpr const char* kCannotCheck =
    "Файлы проверить нельзя: списка файлов нет или он повреждён. Переустановите продукт";
inline constexpr const char* kOnDisk = " на диске";
// "версия 2.1: Все файлы в порядке".
inline constexpr const char* kVersionWord = "версия ";
inline constexpr const char* kNoInstalledVersion = "Нет установленных версий";
// "Восстановлено файлов: 3".
inline constexpr const char* kRepairedCount = "Восстановлено файлов: ";
// "Удалено: hello, освобождено 12,4 ГБ"; "Удалено старых версий: 2, освобождено 3,1 ГБ".
inline constexpr const char* kRemovedPrefix = "Удалено: ";
inline constexpr const char* kRemovedOldPrefix = "Удалено старых версий: ";
inline constexpr const char* kFreedPrefix = ", освобождено ";
inline constexpr const char* kNothingToRemove = "Удалять нечего";
// The removal of old versions keeps the version the service announced last; when that is not
// clear, nothing is removed and the reason is told.
inline constexpr const char* kNoAnnouncedVersion =
    "Неизвестно, какую версию сервис объявил последней: старые версии не удалены";
// "Последняя объявленная версия 1.3.0 не установлена: старые версии не удалены".
inline constexpr const char* kAnnouncedNotInstalledPrefix = "Последняя объявленная версия ";
inline constexpr const char* kAnnouncedNotInstalledSuffix =
    " не установлена: старые версии не удалены";
// "версия 1.2.0: не установлена": a version folder without its marker (an install, a repair or
// a removal that broke off), which --verify names and does not check.
inline constexpr const char* kVersionNotInstalled = "не установлена";

inline constexpr const char* kStartingProcess = "Запуск процесса…";
inline constexpr const char* kStartFailed = "запуск не удался: ";

// Failure descriptions of the HTTP client.
inline constexpr const char* kErrBuilder = "builder error";
inline constexpr const char* kErrSend = "error sending request";
inline constexpr const char* kErrRedirect = "error following redirect";
inline constexpr const char* kErrBody = "request or response body error";
inline constexpr const char* kErrDecode = "error decoding response body";
// Never shown: a stopped worker reports nothing.
inline constexpr const char* kErrCancelled = "request cancelled";

}  // namespace zel_launcher::net::text
