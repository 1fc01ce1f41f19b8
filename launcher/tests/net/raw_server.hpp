#pragma once
// A scripted HTTP peer on 127.0.0.1 for what a well-behaved server library cannot do: answer
// with exact bytes, cut a body short, stall. It also keeps every request exactly as received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zel_test {

class RawServer {
  public:
    // Called once per connection with the socket and the request's bytes (head and body).
    using Script = std::function<void(RawServer& server, int fd, const std::string& request)>;

    explicit RawServer(Script script) : script_(std::move(script)) {
        if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd_, 16) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~RawServer() {
        stopping_ = true;
        [[maybe_unused]] auto n = ::write(stop_pipe_[1], "x", 1);
        thread_.join();
        ::close(listen_fd_);
        ::close(stop_pipe_[0]);
        ::close(stop_pipe_[1]);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Sends all of data; false when the peer went away.
    static bool send_all(int fd, std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Keeps the connection open without a word until the client leaves or the server stops.
    void hold(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        char buf[256];
        while (!stopping_) {
            if (::poll(fds, 2, 50) < 0) return;
            if (fds[1].revents) return;
            if (fds[0].revents) {
                if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
            }
        }
    }

  private:
    void run() {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        while (!stopping_) {
            if (::poll(fds, 2, -1) < 0) break;
            if (fds[1].revents) break;
            if (!(fds[0].revents & POLLIN)) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string request = read_request(fd);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            script_(*this, fd, request);
            ::close(fd);
        }
    }

    // The head up to the blank line, then as many body bytes as Content-Length names.
    std::string read_request(int fd) {
        std::string data;
        char buf[4096];
        std::size_t head_end = std::string::npos;
        std::size_t want = 0;
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        while (!stopping_) {
            if (head_end != std::string::npos && data.size() >= head_end + 4 + want) break;
            if (::poll(fds, 2, 5000) <= 0 || fds[1].revents) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            if (data[0] == 0x16) break;  // a TLS handshake: no HTTP head will come
            if (head_end == std::string::npos) {
                head_end = data.find("\r\n\r\n");
                if (head_end != std::string::npos) want = content_length(data.substr(0, head_end));
            }
        }
        return data;
    }

    static std::size_t content_length(const std::string& head) {
        std::string lower;
        for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return std::stoul(lower.substr(at + 17));
    }

    Script script_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A script that answers every connection with the same bytes and closes.
inline RawServer::Script reply(std::string bytes) {
    return [bytes = std::move(bytes)](RawServer&, int fd, const std::string&) {
        RawServer::send_all(fd, bytes);
    };
}

}  // namespace zel_test
