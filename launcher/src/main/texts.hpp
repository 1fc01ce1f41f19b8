#pragma once
// Every user-visible text of the window, in one place; the tests use the same constants. A text
// with values is one sentence with numbered holes, filled by fill ("Работает {1}…"); a
// failure's text is a fixed prefix ending in one blank, marked so below, and the detail follows
// (as in net/core/texts.hpp).

#include "platform/fill.hpp"

namespace zel_launcher::text {

using platform::text::fill;

// Notices set by the application itself.
inline constexpr const char* kEnterCredentials = "Введите email и пароль";
inline constexpr const char* kSigningIn = "Авторизация…";
inline constexpr const char* kSyncing = "Синхронизация…";
inline constexpr const char* kSessionExpired = "Сессия истекла, войдите снова";
// Prefix: the list could not be had; the failure's text follows.
inline constexpr const char* kOfflinePrefix =
    "Сервис недоступен, установленные продукты можно запустить: ";

// Launch worker: {1} the product's name.
inline constexpr const char* kRunning = "Работает {1}…";
inline constexpr const char* kFinished = "{1} завершен";
// Beside "Работает …": the launcher stops waiting, the product runs on.
inline constexpr const char* kStopWaiting = "Не ждать";
inline constexpr const char* kNotWaited = "{1} работает, лаунчер его не ждёт";
// Prefix: the start's failure follows.
inline constexpr const char* kStartFailedPrefix = "Ошибка запуска: ";
// The user stopped the download; what arrived is kept for the next install.
inline constexpr const char* kDownloadStopped = "Загрузка остановлена";

// Sign-in screen.
inline constexpr const char* kLogoWord = "zel";
inline constexpr const char* kDot = "●";
inline constexpr const char* kEmailLabel = "EMAIL";
inline constexpr const char* kEmailHint = "you@example.com";
inline constexpr const char* kPasswordLabel = "ПАРОЛЬ";
inline constexpr const char* kPasswordHint = "••••••••";
inline constexpr const char* kSignInButton = "Войти в систему";
inline constexpr const char* kNoAccount = "Нет аккаунта?";
inline constexpr const char* kRegisterLink = "Регистрация на сайте ›";
inline constexpr const char* kRegisterPath = "/register";

// Library screen.
inline constexpr const char* kLauncherCaption = "Лаунчер софта";
inline constexpr const char* kSignOut = "Выйти";
inline constexpr const char* kRefresh = "Обновить";
inline constexpr const char* kNoProducts = "Нет доступных продуктов";

// Beside the download's progress line.
inline constexpr const char* kStopDownload = "Остановить";

// The progress line (main/progress.hpp), its sizes as net/core/sizes.hpp writes them: {1} what
// arrived (its figure alone), {2} the total with its unit.
inline constexpr const char* kBytesOfTotal = "{1} из {2}";
// Entries unpacked, {1} of {2}: "файла" after a count that ends in 1 but not in 11.
inline constexpr const char* kEntriesOfOne = "{1} из {2} файла";
inline constexpr const char* kEntriesOfMany = "{1} из {2} файлов";
// {1} the figures, {2} the speed, {3} the time left.
inline constexpr const char* kWithSpeed = "{1} · {2}";
inline constexpr const char* kWithSpeedAndTimeLeft = "{1} · {2} · ещё {3}";
// The time left.
inline constexpr const char* kSeconds = "{1} с";
inline constexpr const char* kMinutes = "{1} мин";
inline constexpr const char* kMinutesAndSeconds = "{1} мин {2} с";
inline constexpr const char* kHours = "{1} ч";
inline constexpr const char* kHoursAndMinutes = "{1} ч {2} мин";

// Product card.
inline constexpr const char* kLaunch = "Запустить";
inline constexpr const char* kDownloadAndLaunch = "Скачать и запустить";
inline constexpr const char* kNoBuild = "Нет билда";
inline constexpr const char* kFolder = "Папка";
// {1} the version.
inline constexpr const char* kVersionBadge = "v{1}";
// The card's menu of what is on the disk, opened by its "…" button.
inline constexpr const char* kMoreMenu = "…";
inline constexpr const char* kCheckFiles = "Проверить файлы";
inline constexpr const char* kRepair = "Восстановить";
// {1} how many old versions, {2} what they take.
inline constexpr const char* kRemoveOld = "Удалить старые версии ({1} · {2})";
inline constexpr const char* kRemove = "Удалить";

// The confirmation of a removal: the title names the product ({1}), the first line the size.
inline constexpr const char* kConfirmRemove = "Удалить «{1}»?";
inline constexpr const char* kConfirmRemoveOld = "Удалить старые версии «{1}»?";
// {1} what the product takes.
inline constexpr const char* kProductTakes = "Продукт занимает на диске {1}.";
// {1} how many old versions, {2} what they take, {3} the version that stays.
inline constexpr const char* kOldVersionsTake =
    "Старых версий: {1}, на диске {2}. Версия {3} останется.";
inline constexpr const char* kRemoveWarnsProduct =
    "Всё, что лежит в папке продукта, будет удалено, в том числе сохранённые игры.";
inline constexpr const char* kRemoveWarnsOld =
    "Всё, что лежит в папках этих версий, будет удалено, в том числе сохранённые игры.";
inline constexpr const char* kCancel = "Отмена";

// Notices of the disk's work.
inline constexpr const char* kRemoving = "Удаление…";
inline constexpr const char* kCheckStopped = "Проверка остановлена";
inline constexpr const char* kRepairOffline =
    "Восстановить файлы можно только при связи с сервисом: файлы берутся из билда";

// The window cannot open (the message box's advice, platform/texts.hpp's kStopBox); the window's
// title.
inline constexpr const char* kNoWindowAdvice =
    "Не удалось открыть окно zel Launcher.\n\n"
    "Перезапустите компьютер и попробуйте снова. Если окно так и не откроется, установите "
    "свежий драйвер видеокарты с сайта её производителя.";
inline constexpr const char* kNoOpenGlAdvice =
    "Окну zel Launcher нужен OpenGL 3.0, а видеодрайвер этого компьютера его не даёт. Так "
    "бывает в виртуальных машинах, при удалённом подключении и со стандартным драйвером "
    "Windows.\n\n"
    "Установите драйвер видеокарты с сайта её производителя; в виртуальной машине включите "
    "3D-ускорение; при удалённом подключении запустите программу на самом компьютере.";
inline constexpr const char* kWindowTitle = "zel Launcher";

}  // namespace zel_launcher::text
