#pragma once
// A scripted HTTP peer on 127.0.0.1 for what a well-behaved server library cannot do: answer
// with exact bytes, cut a body short, stall. It also keeps every request exactly as received.

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/sockets.hpp"

namespace zel_test {

class RawServer {
  public:
    // Called once per connection with the socket and the request's bytes (head and body).
    using Script = std::function<void(RawServer& server, Socket fd, const std::string& request)>;

    explicit RawServer(Script script) : script_(std::move(script)) {
        listen_fd_ = listen_on_loopback(port_);
        if (listen_fd_ == kNoSocket) throw std::runtime_error("cannot listen on loopback");
        thread_ = std::thread([this] { run(); });
    }

    ~RawServer() {
        stopping_ = true;
        thread_.join();
        close_socket(listen_fd_);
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
    static bool send_all(Socket fd, std::string_view data) {
        while (!data.empty()) {
            const long n = send_some(fd, data.data(), data.size());
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Keeps the connection open without a word until the client leaves or the server stops.
    void hold(Socket fd) {
        char buf[256];
        while (!stopping_) {
            const int ready = wait_readable(fd, kTick);
            if (ready < 0) return;
            if (ready > 0 && recv_some(fd, buf, sizeof buf) <= 0) return;
        }
    }

  private:
    // How often waits look at whether the server stops.
    static constexpr int kTick = 50;

    void run() {
        while (!stopping_) {
            const int ready = wait_readable(listen_fd_, kTick);
            if (ready < 0) break;
            if (ready == 0) continue;
            const Socket fd = accept_connection(listen_fd_);
            if (fd == kNoSocket) continue;
            std::string request = read_request(fd);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            script_(*this, fd, request);
            close_socket(fd);
        }
    }

    // The head up to the blank line, then as many body bytes as Content-Length names.
    std::string read_request(Socket fd) {
        std::string data;
        // Large reads: each wait costs a round trip to the system, which under wine is slow.
        std::vector<char> buffer(1 << 16);
        char* const buf = buffer.data();
        std::size_t head_end = std::string::npos;
        std::size_t want = 0;
        int waited = 0;
        while (!stopping_) {
            if (head_end != std::string::npos && data.size() >= head_end + 4 + want) break;
            const int ready = wait_readable(fd, kTick);
            if (ready < 0) break;
            if (ready == 0) {
                if ((waited += kTick) >= 5000) break;
                continue;
            }
            const long n = recv_some(fd, buf, buffer.size());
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
    Socket listen_fd_ = kNoSocket;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A script that answers every connection with the same bytes and closes.
inline RawServer::Script reply(std::string bytes) {
    return [bytes = std::move(bytes)](RawServer&, Socket fd, const std::string&) {
        RawServer::send_all(fd, bytes);
    };
}

}  // namespace zel_test
