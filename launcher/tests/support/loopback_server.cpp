/*
 * Runs an httplib server on a free loopback port in a thread of its own, from construction until
 * the destructor stops and joins it.
 */
#include "support/loopback_server.hpp"

#include <chrono>
#include <stdexcept>

namespace zel_test {

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& setup) {
    setup(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Polls up to 500 times, 2 ms apart, so requests normally start only once the server is
    // listening.
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

LoopbackServer::~LoopbackServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace zel_test
