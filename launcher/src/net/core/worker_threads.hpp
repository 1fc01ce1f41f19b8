#pragma once
// The one way an object owns threads that work for it: it starts them here, each is handed a stop
// token, and they and the object's other threads share one mutex and one condition variable. A
// wait that a stop must end is the stoppable wait (stoppable_wait.hpp): the condition waited on
// in short timed turns, the token looked at between them. stop() requests every thread's stop,
// takes the mutex and wakes every waiter, so that such a wait ends at once rather than at its
// next turn, and joins the threads; the destructor does the same, so an owner that declares
// this last has its threads gone before anything they use.
//
// Why this and nothing else: with the Windows tool chain's C++ library, removing a
// std::stop_callback while it runs (condition_variable_any's waits with a stop token register
// one) waits on a semaphore that, without futexes, can miss its wake-up, and the thread then
// hangs for good (seen under wine). No callback is registered here; a plain condition variable
// and a token looked at in short turns is the kind known to work there.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "net/core/stoppable_wait.hpp"

namespace zel_launcher::net {

class WorkerThreads {
  public:
    WorkerThreads() = default;
    ~WorkerThreads() { stop(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs body(std::stop_token) on a thread of its own, beside those started before. Throws
    // std::system_error, as std::jthread does, when no thread can be had.
    template <class Body>
    void start(Body&& body) {
        threads_.emplace_back(std::forward<Body>(body));
    }
    // Requests every thread's stop, wakes every wait on the condition and waits for the threads
    // to end. Called by the owner, never with the mutex held or from one of the threads.
    void stop();
    // Waits for the threads to end by themselves, told so by the owner's state under the mutex.
    void join();
    // Threads started and not yet stopped or joined.
    std::size_t count() const { return threads_.size(); }

    // Guards what the threads share with the owner.
    std::mutex& mutex() const { return m_; }
    // After a change under the mutex that a waiter may be waiting for.
    void notify_one() { cv_.notify_one(); }
    void notify_all() { cv_.notify_all(); }

    // Waits, the mutex held, until `done` holds or `stop` is requested; `done` at the end.
    template <class Done>
    bool wait(std::unique_lock<std::mutex>& lock, const std::stop_token& stop, Done done) {
        return wait_stoppably(cv_, lock, stop, std::move(done));
    }
    // The same, ending at `deadline` too.
    template <class Done>
    bool wait_until(std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                    std::chrono::steady_clock::time_point deadline, Done done) {
        return wait_stoppably_until(cv_, lock, stop, deadline, std::move(done));
    }
    // For a thread that no stop is meant to reach (one that waits for the workers' answer): a
    // plain wait until `done` holds.
    template <class Done>
    void wait(std::unique_lock<std::mutex>& lock, Done done) {
        cv_.wait(lock, std::move(done));
    }

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::jthread> threads_;
};

}  // namespace zel_launcher::net
