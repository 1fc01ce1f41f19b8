#pragma once
// The worker threads of the window, owned: each runs one job to its end, and when the owner
// ends it asks every worker still running to stop and waits for it. A stopped worker gives up
// its request or its wait at once; a product it started keeps running.
// A job may also watch a stop source of its own, which its starter can request while the job
// runs (the user stopping a download); closing requests that one too, after the thread's own
// stop, so a job that sees its own source stopped can tell the two apart by the thread's token.

#include <atomic>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace zel_launcher {

class Workers {
  public:
    Workers() = default;
    Workers(Workers&&) noexcept = default;
    Workers& operator=(Workers&&) = delete;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() { stop_all(); }

    // Runs job(std::stop_token) on a thread of its own; stop_all also requests each of `also`. A
    // thread that cannot be had stops the program: the window cannot work without its workers.
    template <class Job>
    void start(Job&& job, std::vector<std::stop_source> also = {}) {
        reap();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        try {
            running_.push_back(Running{std::jthread([job = std::forward<Job>(job),
                                                     finished](std::stop_token stop) mutable {
                                           job(stop);
                                           finished->store(true);
                                       }),
                                       finished, std::move(also)});
        } catch (const std::system_error&) {
            platform::fatal("failed to spawn thread");
        }
    }

    // Asks every running worker to stop, then waits for all of them.
    void stop_all() {
        for (Running& r : running_) {
            r.thread.request_stop();
            for (std::stop_source& s : r.also)
                s.request_stop();  // after the thread's: see the head of this file
        }
        running_.clear();  // each jthread joins as it goes
    }

    std::size_t running() const { return running_.size(); }

  private:
    struct Running {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
        std::vector<std::stop_source> also;
    };
    // Joins the workers that are done, so the list stays as short as the work under way.
    void reap() {
        std::erase_if(running_, [](const Running& r) { return r.finished->load(); });
    }

    std::vector<Running> running_;
};

}  // namespace zel_launcher
