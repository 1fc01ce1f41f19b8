#pragma once
// The few socket calls the scripted test peers need, the same on both systems (BSD sockets on
// Linux, Winsock on Windows).

#include <cstddef>
#include <cstdint>

namespace zel_test {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A socket listening on 127.0.0.1 at a free port, which is stored in port; kNoSocket on failure.
Socket listen_on_loopback(int& port);
// The next connection of a listening socket; kNoSocket on failure.
Socket accept_connection(Socket listener);
// 1 when s has something to read (or was closed by the peer), 0 after timeout_ms without,
// -1 on failure.
int wait_readable(Socket s, int timeout_ms);
// As send and recv: bytes moved, 0 at the end, negative on failure. send never raises SIGPIPE.
long send_some(Socket s, const char* data, std::size_t n);
long recv_some(Socket s, char* data, std::size_t n);
void close_socket(Socket s);

}  // namespace zel_test
