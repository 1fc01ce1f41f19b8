/*
 * Implements the test socket calls with BSD sockets. A listener goes to accept_connection, and the
 * connection it returns to the wait, send and receive calls; the caller closes both. Descriptors
 * are kept as Socket values, where -1 means none.
 */
#include "support/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel_test {

Socket listen_on_loopback(int& port) {
    // Close-on-exec keeps programs started by a test from inheriting the socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port stayed 0, so bind picks a free one and getsockname reads it back.
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

Socket accept_connection(Socket listener) {
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

int wait_readable(Socket s, int timeout_ms) {
    pollfd fd{static_cast<int>(s), POLLIN, 0};
    const int n = ::poll(&fd, 1, timeout_ms);
    // A hang-up or error also counts as readable; the next recv tells which.
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

long send_some(Socket s, const char* data, std::size_t n) {
    return ::send(static_cast<int>(s), data, n, MSG_NOSIGNAL);
}

long recv_some(Socket s, char* data, std::size_t n) {
    return ::recv(static_cast<int>(s), data, n, 0);
}

void close_socket(Socket s) {
    if (s != kNoSocket) ::close(static_cast<int>(s));
}

}  // namespace zel_test
