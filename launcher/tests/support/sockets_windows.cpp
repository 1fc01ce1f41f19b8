/*
 * Opens a listening TCP socket on loopback and accepts, polls, reads, writes and closes
 * connections through Winsock. Sockets travel as plain integers and are cast back to SOCKET for
 * each call. Only listen_on_loopback starts Winsock, so it has to come before the other calls.
 */
#include "support/sockets.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

namespace zel_test {

namespace {

// Winsock wants one start-up per process before the first call.
bool winsock_ready() {
    // Initialised once even when threads race here, so the first result, failure included, holds
    // for the whole process.
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

SOCKET native(Socket s) {
    return static_cast<SOCKET>(s);
}

}  // namespace

Socket listen_on_loopback(int& port) {
    if (!winsock_ready()) return kNoSocket;
    // WSA_FLAG_NO_HANDLE_INHERIT: started programs must not keep the peer's sockets open.
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return kNoSocket;
    // Zeroed, so the port is 0 and bind picks a free one, which getsockname reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::closesocket(s);
        return kNoSocket;
    }
    port = ntohs(addr.sin_port);
    return static_cast<Socket>(s);
}

Socket accept_connection(Socket listener) {
    const SOCKET s = ::accept(native(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return kNoSocket;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<Socket>(s);
}

int wait_readable(Socket s, int timeout_ms) {
    WSAPOLLFD fd{};
    fd.fd = native(s);
    fd.events = POLLRDNORM;
    const int n = ::WSAPoll(&fd, 1, timeout_ms);
    // A hang-up or an error also counts as an event, so after 1 recv_some may still return 0 or
    // less.
    return n == SOCKET_ERROR ? -1 : (n > 0 ? 1 : 0);
}

long send_some(Socket s, const char* data, std::size_t n) {
    // Winsock takes an int length, so a larger n is cut and the returned count tells what went.
    return ::send(native(s), data, static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
}

long recv_some(Socket s, char* data, std::size_t n) {
    return ::recv(native(s), data, static_cast<int>(std::min<std::size_t>(n, INT_MAX)), 0);
}

void close_socket(Socket s) {
    if (s != kNoSocket) ::closesocket(native(s));
}

}  // namespace zel_test
