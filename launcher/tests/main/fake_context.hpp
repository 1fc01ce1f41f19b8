#pragma once
// A toolkit handle that records what App and its workers ask of the window.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/app.hpp"
#include "main/ui_context.hpp"
#include "platform/platform.hpp"

namespace zel_test {

class FakeContext : public zel_launcher::UiContext {
  public:
    void request_repaint() override {
        repaints.fetch_add(1);
        record("repaint");
    }
    void set_minimized(bool minimized) override { record(minimized ? "minimize" : "restore"); }
    void focus() override { record("focus"); }
    void open_url(const std::string& url) override { record("url " + url); }
    void open_folder(const std::filesystem::path& folder) override {
        record("folder " + zel_launcher::platform::path_to_utf8(folder));
    }

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The calls other than repaint requests, which workers make from their own threads.
    std::vector<std::string> window_calls() {
        std::vector<std::string> out;
        for (auto& c : calls())
            if (c != "repaint") out.push_back(c);
        return out;
    }

    std::atomic<int> repaints{0};

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Applies messages frame by frame until done() holds; false after the time limit.
inline bool pump_until(zel_launcher::App& app, const zel_launcher::ContextPtr& ctx,
                       const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        app.apply_messages(ctx);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace zel_test
