#pragma once
// Fills the numbered holes of a user text: fill("Удалено: {1}, освобождено {2}", {name, size}).
// Every text with values is one whole sentence in a texts header, so that a reader or a
// translator sees it at once and may move the holes; this is the one function that fills them,
// here at the bottom so that the platform's texts have it too (the net and window texts headers
// bring it into their namespaces).
//
// "{1}" is the first value, "{2}" the second, and so on; a hole may stand more than once. Values
// go in as they are, never read for holes themselves, so a name with braces in it stays as it
// is. A hole without a value, and any other brace, stays as written: a text short of a value
// shows it rather than reading as complete.

#include <initializer_list>
#include <string>
#include <string_view>

namespace zel_launcher::platform::text {

[[nodiscard]] std::string fill(std::string_view pattern,
                               std::initializer_list<std::string_view> values);

}  // namespace zel_launcher::platform::text
