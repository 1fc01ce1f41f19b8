#pragma once
// Every user-visible text of the window, in one place; the tests use the same constants.

namespace zel_launcher::text {

// Notices set by the application itself.
inline constexpr const char* kEnterCredentials = "Введите email и пароль";
inline constexpr const char* kSigningIn = "Авторизация…";
inline constexpr const char* kSyncing = "Синхронизация…";
inline constexpr const char* kSessionExpired = "Сессия истекла, войдите снова";
// The list could not be had; the failure's text follows.
inline constexpr const char* kOfflinePrefix =
    "Сервис недоступен, установленные продукты можно запустить: ";

// Launch worker: prefix + name + suffix.
inline constexpr const char* kRunningPrefix = "Работает ";
inline constexpr const char* kRunningSuffix = "…";
inline constexpr const char* kFinishedSuffix = " завершен";
// Beside "Работает …": the launcher stops waiting, the product runs on; then name + suffix.
inline constexpr const char* kStopWaiting = "Не ждать";
inline constexpr const char* kNotWaitedSuffix = " работает, лаунчер его не ждёт";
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

// Product card.
inline constexpr const char* kLaunch = "Запустить";
inline constexpr const char* kDownloadAndLaunch = "Скачать и запустить";
inline constexpr const char* kNoBuild = "Нет билда";
inline constexpr const char* kFolder = "Папка";
inline constexpr const char* kVersionPrefix = "v";
// The card's menu of what is on the disk, opened by its "…" button.
inline constexpr const char* kMoreMenu = "…";
inline constexpr const char* kCheckFiles = "Проверить файлы";
inline constexpr const char* kRepair = "Восстановить";
// "Удалить старые версии (2 · 3,1 ГБ)".
inline constexpr const char* kRemoveOld = "Удалить старые версии";
inline constexpr const char* kRemove = "Удалить";

// The confirmation of a removal: the title names the product, the first line the size.
inline constexpr const char* kConfirmRemovePrefix = "Удалить «";
inline constexpr const char* kConfirmRemoveOldPrefix = "Удалить старые версии «";
inline constexpr const char* kConfirmTitleSuffix = "»?";
// "Продукт занимает на диске 12,4 ГБ."
inline constexpr const char* kProductTakesPrefix = "Продукт занимает на диске ";
// "Старых версий: 2, на диске 3,1 ГБ. Версия 1.2.0 останется."
inline constexpr const char* kOldVersionsPrefix = "Старых версий: ";
inline constexpr const char* kOldVersionsTakePrefix = ", на диске ";
inline constexpr const char* kKeptVersionPrefix = ". Версия ";
inline constexpr const char* kKeptVersionSuffix = " останется.";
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

}  // namespace zel_launcher::text
