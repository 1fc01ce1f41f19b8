#pragma once
// What workers report to the UI thread, and the one queue that carries it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "main/progress.hpp"
#include "net/service/records.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/verify.hpp"

namespace zel_launcher {

namespace msg {
struct LoggedIn {
    net::Saved saved;
};
struct Products {
    std::vector<net::Entitlement> list;
};
// The list could not be had (for any reason but a rejected session): the installed products by
// their kept records take its place, and the failure's text is shown beside them.
struct Offline {
    std::vector<net::Entitlement> list;
    std::string text;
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
    net::ErrorKind kind = net::ErrorKind::other;  // what update decides on; the text is shown
    static Error from(net::Error e) { return Error{std::move(e.text), e.kind}; }
};
struct Minimize {};
struct Restore {};
// The launched product runs and is waited for; the text says so.
struct Running {
    std::string slug;
    std::string text;
};
// The wait for a product has ended: the product ended, or the user stopped waiting for it. Only
// the wait App still follows restores the window and ends the notice's work: one the user left
// for another launch says nothing.
struct Ended {
    std::string slug;
    std::string text;
};
// How far the download or the unpacking has come, for the line under the notice text.
struct Advance {
    ProgressReading reading;
};
// What the counted products take on the disk now, by slug; a slug with nothing there has no
// versions. The products not counted keep what was counted before.
struct DiskUse {
    std::map<std::string, net::ProductOnDisk> products;
    // When the count began, in the order of all counts: an older count's figures never
    // replace a newer one's.
    std::uint64_t counted = 0;
};
// A check of a product's installed files has ended; its text is the worker's.
struct FilesChecked {
    std::string slug;
    net::FileCheck::Verdict verdict = net::FileCheck::Verdict::fine;
    std::string text;
};
// A repair has ended well.
struct Repaired {
    std::string slug;
    std::string text;
};
}  // namespace msg

using Msg = std::variant<msg::LoggedIn, msg::Products, msg::Reload, msg::Progress, msg::Done,
                         msg::Error, msg::Minimize, msg::Restore, msg::Advance, msg::Offline,
                         msg::DiskUse, msg::FilesChecked, msg::Repaired, msg::Running, msg::Ended>;

// One queue for all workers: messages come out in the one order in which they went in, across
// every sender. A stale "session expired" from an older refresh must never overtake the sign-in
// that came after it. A few messages a second need nothing faster than a lock.
class MsgQueue {
  public:
    void push(Msg message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    // Like push, but a message of the same kind still waiting at the end of the queue is
    // replaced instead of followed: a UI that falls behind finds the latest reading only.
    void push_latest(Msg message) {
        std::lock_guard lock(mutex_);
        if (!messages_.empty() && messages_.back().index() == message.index()) {
            messages_.back() = std::move(message);
        } else {
            messages_.push_back(std::move(message));
        }
    }
    std::optional<Msg> pop() {
        std::lock_guard lock(mutex_);
        if (messages_.empty()) return std::nullopt;
        Msg message = std::move(messages_.front());
        messages_.pop_front();
        return message;
    }
    // Everything queued so far, in order.
    std::deque<Msg> pop_all() {
        std::deque<Msg> all;
        std::lock_guard lock(mutex_);
        all.swap(messages_);
        return all;
    }

  private:
    std::mutex mutex_;
    std::deque<Msg> messages_;
};

// Sending end; copies may be used from any thread.
class Sender {
  public:
    explicit Sender(std::shared_ptr<MsgQueue> queue) : queue_(std::move(queue)) {}

    // Never blocks for long; the queue is unbounded. The receiver may be gone (window closed):
    // the message is then simply never read.
    void send(Msg message) const { queue_->push(std::move(message)); }
    // For readings that the next one makes stale (see MsgQueue::push_latest).
    void send_latest(Msg message) const { queue_->push_latest(std::move(message)); }

  private:
    std::shared_ptr<MsgQueue> queue_;
};

// Receiving end; the UI thread alone uses it.
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<MsgQueue> queue) : queue_(std::move(queue)) {}
    // Never waits for a message.
    std::optional<Msg> try_recv() { return queue_->pop(); }
    // All messages queued so far, oldest first; never waits.
    std::deque<Msg> recv_all() { return queue_->pop_all(); }

  private:
    std::shared_ptr<MsgQueue> queue_;
};

inline std::pair<Sender, Receiver> channel() {
    auto queue = std::make_shared<MsgQueue>();
    return {Sender(queue), Receiver(queue)};
}

}  // namespace zel_launcher
