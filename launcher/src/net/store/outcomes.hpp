#pragma once
// What a check, a repair and a removal of installed files tell when they are done: the same
// sentence in the window's notice and on the command line (--verify, --repair, --remove,
// --remove-old), which both take from here.

#include <optional>
#include <string>
#include <string_view>

#include "net/store/removal.hpp"
#include "net/store/repair.hpp"
#include "net/store/verify.hpp"

namespace zel_launcher::net {

// "Все файлы в порядке", "Повреждено файлов: 2, отсутствует: 1", or that the files cannot be
// checked. --verify names each damaged and missing file before it.
[[nodiscard]] std::string check_outcome(const FileCheck& check);

// "Восстановлено файлов: 3", or "Все файлы в порядке" when none had to be written.
[[nodiscard]] std::string repair_outcome(const Repaired& repaired);

// "Удалено: hello, освобождено 12,4 ГБ" for a whole product, which `product` names as the
// teller knows it (the window by its name, the command line by its slug), or with `version`
// for one version of it ("Удалено: hello 1.2.0, освобождено 1,1 ГБ"); "Удалять нечего" when
// nothing was there.
[[nodiscard]] std::string removal_outcome(const Removed& removed, std::string_view product,
                                          std::optional<std::string_view> version = std::nullopt);

// "Удалено старых версий: 2, освобождено 3,1 ГБ"; "Удалять нечего" when there were none.
[[nodiscard]] std::string old_versions_outcome(const Removed& removed);

}  // namespace zel_launcher::net
