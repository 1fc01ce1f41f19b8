#include "net/core/worker_threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace zel_launcher::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Threads that wait on the owner's condition for work that never comes: stop() ends their
// waits long before the deadline, they see their stop, and it returns once all are joined.
// Started again, they work as before.
TEST(WorkerThreads, AStopWakesEveryWaitingThreadAndJoinsThem) {
    WorkerThreads threads;
    int waiting = 0;
    int ended = 0;
    const auto waiter = [&](std::stop_token stop) {
        std::unique_lock lock(threads.mutex());
        ++waiting;
        threads.notify_all();
        const bool got = threads.wait_until(lock, stop, Clock::now() + 60s, [] { return false; });
        if (!got && stop.stop_requested()) ++ended;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 4; ++i) threads.start(waiter);
        EXPECT_EQ(threads.count(), 4u);
        {
            std::unique_lock lock(threads.mutex());
            threads.wait(lock, [&] { return waiting == 4 * (round + 1); });
        }
        const auto start = Clock::now();
        threads.stop();
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_EQ(threads.count(), 0u);
        EXPECT_EQ(ended, 4 * (round + 1));
    }
}

// join() waits for threads that end by the owner's state, not by a stop: every one does all the
// work it was given, under the one mutex, before join() returns.
TEST(WorkerThreads, JoinWaitsForThreadsThatEndByTheOwnersState) {
    WorkerThreads threads;
    std::vector<int> queue;
    bool closed = false;
    int done = 0;
    bool stopped = false;
    for (int i = 0; i < 3; ++i)
        threads.start([&](std::stop_token stop) {
            std::unique_lock lock(threads.mutex());
            for (;;) {
                threads.wait(lock, stop, [&] { return closed || !queue.empty(); });
                if (stop.stop_requested()) stopped = true;
                if (queue.empty()) return;
                queue.pop_back();
                ++done;
            }
        });
    for (int i = 0; i < 1000; ++i) {
        std::lock_guard lock(threads.mutex());
        queue.push_back(i);
        threads.notify_one();
    }
    {
        std::lock_guard lock(threads.mutex());
        closed = true;
    }
    threads.notify_all();
    threads.join();
    EXPECT_EQ(threads.count(), 0u);
    EXPECT_EQ(done, 1000);
    EXPECT_FALSE(stopped);
}

}  // namespace
}  // namespace zel_launcher::net
