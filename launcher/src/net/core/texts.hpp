#pragma once
// Every user-visible text of the service client and the installer, in one place. The system's
// error that follows "fs: " is the platform's os_error_text; the texts it puts in place of the
// system's own message are in platform/texts.hpp.
//
// Two kinds of text take values. A sentence with values is one constant with numbered holes,
// filled by fill ("Удалено: {1}, освобождено {2}"). A failure's text is, by this system's own
// convention, a fixed prefix ending in one blank and then the detail, which comes from
// elsewhere (a status line, the system's message, the value from the service): those stay
// prefixes, marked so below, and are joined with +.

#include "net/core/error.hpp"  // kFs, kZip
#include "platform/fill.hpp"

namespace zel_launcher::net::text {

using platform::text::fill;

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
// Prefix: the entrypoint follows.
inline constexpr const char* kExecutableNotFound = "Не найден исполняемый файл: ";
// Prefix: a slug, version, file name or entrypoint from the service that would leave its folder.
inline constexpr const char* kUnsafePath = "Недопустимый путь от сервера: ";
// Prefix: a slug given on the command line that names no single folder.
inline constexpr const char* kBadSlugArgument = "Недопустимое имя продукта: ";

// The disk cannot hold the download or the unpacked build: {1} what is needed (rounded up),
// {2} what is free (rounded down), as net/core/sizes.hpp writes them.
inline constexpr const char* kNoSpace = "Недостаточно места на диске: нужно {1}, свободно {2}";
// Prefix: a folder stands where the launcher keeps a file of its own; its path follows.
inline constexpr const char* kFolderInTheWay =
    "Вместо служебного файла лаунчера найдена папка. Удалите или переименуйте её: ";
// Another launcher installs the same product right now.
inline constexpr const char* kInstallRunning =
    "Этот продукт уже устанавливается другим окном лаунчера";

// A removal that stopped names what it left, {2}, after the system's reason, {1} ("fs: "
// stands before the whole).
inline constexpr const char* kNotRemoved = "{1}; не удалено: {2}";
// What is installed: the check and the repair of installed files.
inline constexpr const char* kNotInstalled = "Эта версия продукта не установлена";
inline constexpr const char* kCheckingFiles = "Проверка файлов…";
inline constexpr const char* kRepairing = "Восстановление файлов…";

// The outcome of a check, of a repair and of a removal, in the window and in the commands
// --verify, --repair, --remove and --remove-old (net/store/outcomes.hpp tells them).
inline constexpr const char* kFilesFine = "Все файлы в порядке";
// Prefixes of --verify: the damaged or missing file's path in the build follows.
inline constexpr const char* kFileDamaged = "повреждён: ";
inline constexpr const char* kFileMissing = "отсутствует: ";
// {1} files damaged, {2} missing.
inline constexpr const char* kDamagedAndMissing = "Повреждено файлов: {1}, отсутствует: {2}";
inline constexpr const char* kCannotCheck =
    "Файлы проверить нельзя: списка файлов нет или он повреждён. Переустановите продукт";
// --verify's first line: {1} the slug, {2} what the product takes.
inline constexpr const char* kProductOnDisk = "{1}: {2} на диске";
// A line of --verify about one version: {1} the version, {2} what is so
// ("версия 2.1: Все файлы в порядке").
inline constexpr const char* kVersionLine = "версия {1}: {2}";
inline constexpr const char* kNoInstalledVersion = "Нет установленных версий";
// {1} files written anew.
inline constexpr const char* kRepaired = "Восстановлено файлов: {1}";
// {1} the product (its name in the window, its slug on the command line), {2} what was freed.
inline constexpr const char* kRemoved = "Удалено: {1}, освобождено {2}";
// One version: {1} the product's slug, {2} the version, {3} what was freed.
inline constexpr const char* kRemovedVersion = "Удалено: {1} {2}, освобождено {3}";
// {1} versions removed, {2} what was freed.
inline constexpr const char* kRemovedOld = "Удалено старых версий: {1}, освобождено {2}";
inline constexpr const char* kNothingToRemove = "Удалять нечего";
// The removal of old versions keeps the version the service announced last; when that is not
// clear, nothing is removed and the reason is told.
inline constexpr const char* kNoAnnouncedVersion =
    "Неизвестно, какую версию сервис объявил последней: старые версии не удалены";
// {1} the version announced last.
inline constexpr const char* kAnnouncedNotInstalled =
    "Последняя объявленная версия {1} не установлена: старые версии не удалены";
// "версия 1.2.0: не установлена": a version folder without its marker (an install, a repair or
// a removal that broke off), which --verify names and does not check.
inline constexpr const char* kVersionNotInstalled = "не установлена";

inline constexpr const char* kStartingProcess = "Запуск процесса…";
// Prefix: the system's reason follows.
inline constexpr const char* kStartFailed = "запуск не удался: ";

// Sizes (net/core/sizes.hpp), in powers of 1024, and a speed: {1} a size.
inline constexpr const char* kSizeUnits[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
inline constexpr const char* kPerSecond = "{1}/с";

// The stop of a program that finds no per-user folder: what to do.
inline constexpr const char* kNoUserFolder =
    "zel Launcher не может начать работу: не найдена папка пользователя для настроек и "
    "программ (AppData), и создать её не удалось.\n\n"
    "Войдите в Windows под своей учётной записью (не временным профилем), проверьте, что папка "
    "AppData\\Roaming вашего профиля существует и доступна для записи, и запустите программу "
    "снова.";

// Failure descriptions of the HTTP client.
inline constexpr const char* kErrBuilder = "builder error";
inline constexpr const char* kErrSend = "error sending request";
inline constexpr const char* kErrRedirect = "error following redirect";
inline constexpr const char* kErrBody = "request or response body error";
inline constexpr const char* kErrDecode = "error decoding response body";
// Never shown: a stopped worker reports nothing.
inline constexpr const char* kErrCancelled = "request cancelled";

}  // namespace zel_launcher::net::text
