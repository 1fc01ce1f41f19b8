#include "net/core/worker_threads.hpp"

namespace zel_launcher::net {

void WorkerThreads::stop() {
    if (threads_.empty()) return;
    for (std::jthread& t : threads_) t.request_stop();
    // Taken once, so that every thread is either before its look at the stop or in its wait.
    { std::lock_guard lock(m_); }
    cv_.notify_all();
    threads_.clear();  // each joins as it goes
}

void WorkerThreads::join() {
    for (std::jthread& t : threads_) t.join();
    threads_.clear();
}

}  // namespace zel_launcher::net
