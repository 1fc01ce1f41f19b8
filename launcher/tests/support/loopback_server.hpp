#pragma once
// A real HTTP server on 127.0.0.1 for the suites of the service and the layers above it.

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace zel_test {

// A real HTTP server on 127.0.0.1 with a free port, serving the routes that setup adds.
class LoopbackServer {
  public:
    explicit LoopbackServer(const std::function<void(httplib::Server&)>& setup);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    int port() const { return port_; }
    std::string base() const;  // "http://127.0.0.1:<port>"

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace zel_test
