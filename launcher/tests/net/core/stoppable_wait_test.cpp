#include "net/core/stoppable_wait.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zel_launcher::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A waiter on a condition that never comes true, and the ways its wait ends: a stop requested
// from another thread with no notification at all, a stop taken up under the mutex and
// notified, and a deadline.
TEST(StoppableWait, AStopEndsTheWaitWithoutANotification) {
    for (const bool notified : {false, true}) {
        SCOPED_TRACE(notified ? "notified" : "not notified");
        std::mutex m;
        std::condition_variable cv;
        std::stop_source stop;
        bool result = true;
        Clock::duration took{};
        std::thread waiter([&] {
            std::unique_lock lock(m);
            const auto start = Clock::now();
            result = wait_stoppably(cv, lock, stop.get_token(), [] { return false; });
            took = Clock::now() - start;
        });
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
        if (notified) {
            { std::lock_guard lock(m); }
            cv.notify_all();
        }
        waiter.join();
        EXPECT_FALSE(result);
        EXPECT_GE(took, 40ms);
        EXPECT_LT(took, 5s);
    }
}

TEST(StoppableWait, TheConditionOrTheDeadlineEndsIt) {
    std::mutex m;
    std::condition_variable cv;
    std::stop_source stop;
    bool ready = false;
    std::thread setter([&] {
        std::this_thread::sleep_for(30ms);
        std::lock_guard lock(m);
        ready = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(wait_stoppably(cv, lock, stop.get_token(), [&] { return ready; }));
    }
    setter.join();

    std::unique_lock lock(m);
    const auto start = Clock::now();
    EXPECT_FALSE(
        wait_stoppably_until(cv, lock, stop.get_token(), start + 60ms, [] { return false; }));
    EXPECT_GE(Clock::now() - start, 60ms);
    // Already true: no wait, even with the stop requested.
    stop.request_stop();
    EXPECT_TRUE(wait_stoppably(cv, lock, stop.get_token(), [] { return true; }));
}

TEST(StoppableWait, ASleepEndsAtItsTimeOrAtAStop) {
    std::stop_source stop;
    auto start = Clock::now();
    EXPECT_TRUE(sleep_stoppably(40ms, stop.get_token()));
    EXPECT_GE(Clock::now() - start, 40ms);
    std::thread stopper([&] {
        std::this_thread::sleep_for(30ms);
        stop.request_stop();
    });
    start = Clock::now();
    EXPECT_FALSE(sleep_stoppably(std::chrono::milliseconds(60000), stop.get_token()));
    EXPECT_LT(Clock::now() - start, 5s);
    stopper.join();
}

}  // namespace
}  // namespace zel_launcher::net
