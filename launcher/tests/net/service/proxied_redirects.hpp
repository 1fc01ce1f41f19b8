#pragma once
// Redirects on both sides of a proxy, for the tests that the proxy is chosen again for every
// address a request is redirected to, whatever names the proxy (a variable, the system's
// settings). `direct` is reached without the proxy; `proxy` answers what reaches it itself, since
// names under .test exist only behind it:
//   http://origin.test/start, through the proxy   302 to direct's /landing
//   direct's /away                                302 to http://far.test/landing, through the proxy
// The test points the proxy settings at proxy.port(), with 127.0.0.1 going direct.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "net/service/http.hpp"
#include "net/service/raw_server.hpp"
#include "support/loopback_server.hpp"

namespace zel_test {

class ProxiedRedirects {
  public:
    ProxiedRedirects()
        : direct_([this](httplib::Server& s) {
              s.Get("/landing", [this](const httplib::Request& req, httplib::Response& res) {
                  ++landed_;
                  res.set_content(req.get_header_value("authorization").empty()
                                      ? "direct"
                                      : "direct with token",
                                  "text/plain");
              });
              s.Get("/away", [](const httplib::Request&, httplib::Response& res) {
                  res.set_redirect("http://far.test/landing", 302);
              });
          }),
          landing_(direct_.base() + "/landing"),
          proxy_([this](RawServer&, Socket fd, const std::string& request) {
              RawServer::send_all(fd, request.starts_with("GET http://origin.test/")
                                          ? "HTTP/1.1 302 Found\r\nLocation: " + landing_ +
                                                "\r\nContent-Length: 0\r\n\r\n"
                                          : "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy");
          }) {}

    int proxy_port() const { return proxy_.port(); }

    // Through the proxy first, then straight to an address it is not used for; then straight
    // first, then through the proxy, without the first host's token.
    void expect_each_address_its_own_way(const zel_launcher::net::Client& client) {
        namespace net = zel_launcher::net;
        net::Request in;
        in.url = "http://origin.test/start";
        in.bearer_token = "secret";
        auto came_in = net::send(client, in);
        ASSERT_TRUE(came_in.has_value()) << came_in.error().describe();
        EXPECT_EQ(came_in->body, "direct");
        EXPECT_EQ(landed_, 1);
        ASSERT_EQ(proxy_.requests().size(), 1u);
        EXPECT_EQ(request_line(proxy_.requests()[0]), "GET http://origin.test/start HTTP/1.1");

        net::Request out;
        out.url = direct_.base() + "/away";
        out.bearer_token = "secret";
        auto went_out = net::send(client, out);
        ASSERT_TRUE(went_out.has_value()) << went_out.error().describe();
        EXPECT_EQ(went_out->body, "proxy");
        ASSERT_EQ(proxy_.requests().size(), 2u);
        EXPECT_EQ(request_line(proxy_.requests()[1]), "GET http://far.test/landing HTTP/1.1");
        EXPECT_EQ(proxy_.requests()[1].find("secret"), std::string::npos);
    }

  private:
    static std::string request_line(const std::string& request) {
        return request.substr(0, request.find("\r\n"));
    }

    std::atomic<int> landed_ = 0;
    LoopbackServer direct_;
    std::string landing_;
    RawServer proxy_;
};

}  // namespace zel_test
