#pragma once
// A download endpoint on loopback for the store's tests, paced like a real line.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace zel_test {

// A download endpoint that serves ranges as a server should: guarded by If-Range against its
// ETag, which names the build it has now. It counts the body bytes it sent.
class RangeServer {
  public:
    // The one a test is talking to (a test runs one at a time), for install() below.
    inline static RangeServer* current = nullptr;
    // The next answer sends the body at full pace only up to this byte of the build, then
    // trickles, so that a client which stops there finds bytes still to come however slowly
    // it runs (a client under a sanitizer reads more slowly than the kernel buffers fill).
    void hold_next_at(std::uint64_t at) {
        std::lock_guard lock(m_);
        hold_ = at;
    }

    explicit RangeServer(std::string body, std::string etag = "\"b1\"")
        : body_(std::move(body)),
          etag_(std::move(etag)),
          server_([this](httplib::Server& s) {
              s.Get(R"(/api/v1/products/([^/]+)/download)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        answer(req, res);
                    });
          }),
          base_("ZEL_BASE", server_.base()) {
        current = this;
    }
    ~RangeServer() { current = nullptr; }

    void set_build(std::string body, std::string etag) {
        std::lock_guard lock(m_);
        body_ = std::move(body);
        etag_ = std::move(etag);
    }
    // Body bytes handed to the connection for the last request (before the client read them,
    // so that a finished transfer is counted whole when it ends).
    std::uint64_t last_sent() const {
        std::lock_guard lock(m_);
        return sent_.empty() ? 0 : sent_.back()->load();
    }
    std::size_t requests() const {
        std::lock_guard lock(m_);
        return ranges_.size();
    }
    std::vector<std::string> ranges() const {
        std::lock_guard lock(m_);
        return ranges_;
    }

  private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();  // decided here, with If-Range
        std::lock_guard lock(m_);
        std::string range = req.get_header_value("Range");
        ranges_.push_back(range);
        auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
        sent_.push_back(sent);
        res.set_header("ETag", etag_);
        res.set_header("Accept-Ranges", "bytes");
        std::size_t first = 0;
        if (range.starts_with("bytes=") && req.get_header_value("If-Range") == etag_)
            first = std::stoull(range.substr(6));
        if (first > 0) {
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(body_.size() - 1) + "/" +
                                                std::to_string(body_.size()));
        }
        // In pieces, so that a stop finds the transfer under way.
        auto body = std::make_shared<std::string>(body_.substr(first));
        std::optional<std::uint64_t> hold;
        if (hold_ && *hold_ > first) hold = *hold_ - first;
        hold_.reset();
        res.set_content_provider(
            body->size(), "application/octet-stream",
            [sent, body, hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::size_t n = std::min<std::size_t>(64 * 1024, body->size() - offset);
                if (hold && offset >= *hold) {
                    n = std::min<std::size_t>(n, 1024);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                } else {
                    if (hold) n = std::min<std::size_t>(n, *hold - offset);
                    // Paced (32 MB/s), so that a stop finds bytes still to come.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                *sent += n;
                return sink.write(body->data() + offset, n);
            });
    }

    mutable std::mutex m_;
    std::string body_, etag_;
    std::optional<std::uint64_t> hold_;
    std::vector<std::string> ranges_;
    std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> sent_;  // per request
    zel_test::LoopbackServer server_;
    zel_test::ScopedEnv base_;
};

}  // namespace zel_test
