#pragma once
// What workers report to the UI thread, and the one queue that carries it.

#include <concurrentqueue.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/records.hpp"

namespace zel_launcher {

namespace msg {
struct LoggedIn {
    net::Saved saved;
};
struct Products {
    std::vector<net::Entitlement> list;
};
struct Reload {};
struct Progress {
    std::string text;
};
struct Done {
    std::string text;
};
struct Error {
    std::string text;
};
struct Minimize {};
struct Restore {};
}  // namespace msg

using Msg = std::variant<msg::LoggedIn, msg::Products, msg::Reload, msg::Progress, msg::Done,
                         msg::Error, msg::Minimize, msg::Restore>;

using MsgQueue = moodycamel::ConcurrentQueue<Msg>;

// Sending end. Every copy is a producer of its own: the queue keeps each producer's messages in
// the order they were sent, which is the order a worker's messages must be applied in. A copy
// is meant for one thread.
class Sender {
  public:
    explicit Sender(std::shared_ptr<MsgQueue> queue)
        : queue_(std::move(queue)), token_(std::make_unique<moodycamel::ProducerToken>(*queue_)) {}
    Sender(const Sender& other) : Sender(other.queue_) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            std::swap(queue_, copy.queue_);
            std::swap(token_, copy.token_);
        }
        return *this;
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;

    // Never blocks; the queue is unbounded. The receiver may be gone (window closed): the
    // message is then simply never read.
    void send(Msg message) const { queue_->enqueue(*token_, std::move(message)); }

  private:
    std::shared_ptr<MsgQueue> queue_;  // declared first: the token must go before its queue
    std::unique_ptr<moodycamel::ProducerToken> token_;
};

// Receiving end; the UI thread alone uses it.
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<MsgQueue> queue) : queue_(std::move(queue)) {}
    // Never waits.
    std::optional<Msg> try_recv() {
        Msg message;
        if (queue_->try_dequeue(message)) return message;
        return std::nullopt;
    }

  private:
    std::shared_ptr<MsgQueue> queue_;
};

inline std::pair<Sender, Receiver> channel() {
    auto queue = std::make_shared<MsgQueue>();
    return {Sender(queue), Receiver(queue)};
}

}  // namespace zel_launcher
