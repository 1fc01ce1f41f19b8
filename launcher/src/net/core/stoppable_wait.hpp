#pragma once
// The one way the program waits for something that a stop must be able to end: a plain
// std::condition_variable over a std::mutex, waited on in short timed turns with the stop token
// looked at between them, and a sleep that looks at it the same way. Never a wait that a stop
// ends through a std::stop_callback (condition_variable_any's waits with a stop token register
// one): with the Windows tool chain's C++ library, removing a callback that is running waits on
// a semaphore that, without futexes, can miss its wake-up, and the wait then hangs for good
// (seen as a test that never ended under wine, 1 run in 7; see Process::wait in
// platform/process_windows.cpp). A stop is seen within kStopLook; a stopper that wants the
// waiter awake at once takes the mutex after requesting the stop and then notifies, as
// WorkerThreads (worker_threads.hpp), the owner of an object's threads, does.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace zel_launcher::net {

// How often a waiting thread looks at its stop token.
inline constexpr std::chrono::milliseconds kStopLook{20};

// Waits on cv (lock held) until `done` holds, a stop is requested or `deadline` passes; `done`
// at the end, looked at with the lock held.
template <class Done>
bool wait_stoppably_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          const std::stop_token& stop,
                          std::chrono::steady_clock::time_point deadline, Done done) {
    while (!done()) {
        if (stop.stop_requested()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        cv.wait_until(lock, std::min(deadline, now + kStopLook));
    }
    return true;
}

// The same without a deadline.
template <class Done>
bool wait_stoppably(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    const std::stop_token& stop, Done done) {
    return wait_stoppably_until(cv, lock, stop, std::chrono::steady_clock::time_point::max(),
                                std::move(done));
}

// Sleeps for d unless a stop is requested first; false when it was.
inline bool sleep_stoppably(std::chrono::milliseconds d, const std::stop_token& stop) {
    const auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
        if (stop.stop_requested()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, kStopLook));
    }
}

}  // namespace zel_launcher::net
