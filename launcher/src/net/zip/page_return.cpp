/*
 * Entries may finish in any order, but their bytes go back by index: finished() marks one, and
 * advance() moves a frontier over the marked ones, merging neighbouring data into one pending run
 * that give_back_pending() hands over.
 */
#include "net/zip/page_return.hpp"

#include <utility>

namespace zel_launcher::net::zip {

PageReturn::PageReturn(const Archive& zip, std::span<const std::uint8_t> archive,
                       GiveBack give_back)
    : zip_(zip),
      archive_(archive),
      give_back_(std::move(give_back)),
      done_(give_back_ ? zip.size() : 0, Done::no) {}

std::size_t PageReturn::start() {
    started_ = true;
    return advance();
}

std::size_t PageReturn::finished(std::size_t index, Done how) {
    if (!active()) return 0;
    done_[index] = how;
    return started_ ? advance() : 0;
}

std::size_t PageReturn::give_back(std::span<const std::uint8_t> range) {
    if (!active() || range.empty()) return 0;
    return give_back_(range.data(), range.size());
}

std::size_t PageReturn::advance() {
    if (!active()) return 0;
    std::size_t given = 0;
    // With entries 0 and 2 done, this stops at 1; finishing 1 later takes in both.
    for (; frontier_ < done_.size() && done_[frontier_] != Done::no; ++frontier_) {
        const EntryInfo& info = zip_.info(frontier_);
        if (info.local != EntryInfo::LocalState::ok) continue;  // no data of its own
        const std::uint64_t from = info.data_offset, to = from + info.compressed_size;
        // Testing the order first keeps the unsigned subtraction from wrapping. With a run ending
        // at 1000, a header at 1016 joins it, one at 1030 does not.
        const bool follows =
            info.header_offset >= pending_to_ && info.header_offset - pending_to_ <= kDescriptorMax;
        if (done_[frontier_] == Done::given_back || !follows) {
            given += give_back_pending();
            // After an entry given back already, an empty run starts at its end, so its data is
            // not handed over twice.
            pending_from_ = done_[frontier_] == Done::given_back ? to : from;
        }
        pending_to_ = to;
    }
    if (pending_to_ - pending_from_ >= kBatch) given += give_back_pending();
    return given;
}

std::size_t PageReturn::give_back_pending() {
    std::size_t given = 0;
    if (pending_to_ > pending_from_)
        given = give_back_(archive_.data() + pending_from_,
                           static_cast<std::size_t>(pending_to_ - pending_from_));
    pending_from_ = pending_to_;
    return given;
}

}  // namespace zel_launcher::net::zip
