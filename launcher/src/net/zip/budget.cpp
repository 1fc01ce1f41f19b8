#include "net/zip/budget.hpp"

#include <algorithm>
#include <utility>

namespace zel_launcher::net::zip {

bool MemoryBudget::room_for(std::uint64_t reserve) const {
    const std::uint64_t room = largest_ + kAhead + returned_;
    return reserve <= room && held_ <= room - reserve;
}

bool MemoryBudget::can_take(std::uint64_t reserve) const {
    // What taking the entry adds, where the spare block is counted already.
    std::uint64_t extra = reserve;
    if (uses_spare(reserve)) extra = reserve > spare_.capacity() ? reserve - spare_.capacity() : 0;
    return held_ == spare_.capacity() || room_for(extra);
}

MemoryBudget::Grant MemoryBudget::take(std::uint64_t reserve) {
    Grant grant;
    if (uses_spare(reserve)) {
        // A large entry decodes into the block of an earlier one, grown where it is too small:
        // those pages need no clearing by the system, which costs about as much as decoding
        // into them.
        if (reserve > spare_.capacity()) held_ += reserve - spare_.capacity();
        grant.reserved = std::max<std::uint64_t>(reserve, spare_.capacity());
        grant.block = std::move(spare_);
        return grant;
    }
    if (!room_for(reserve) && spare_.data() != nullptr) {
        held_ -= spare_.capacity();
        spare_.give_back();
    }
    held_ += reserve;
    grant.reserved = reserve;
    if (reserve != 0 && !pool_.empty()) {
        grant.block = std::move(pool_.back());
        pool_.pop_back();
        pool_bytes_ -= grant.block.capacity();
    }
    return grant;
}

void MemoryBudget::decoded(std::uint64_t size) {
    largest_ = std::max(largest_, size);
}

void MemoryBudget::release(std::uint64_t reserved, Buffer block) {
    held_ -= reserved;
    recycle(std::move(block));
}

void MemoryBudget::recycle(Buffer block) {
    if (block.data() == nullptr) return;  // nothing to keep (a stored entry's)
    if (block.capacity() <= kPoolEntryMax) {
        if (pool_bytes_ + block.capacity() <= kPoolMax) {
            pool_bytes_ += block.capacity();
            pool_.push_back(std::move(block));
        } else {
            block.give_back();
        }
    } else if (keeps(block)) {
        held_ -= spare_.capacity();
        spare_.give_back();
        held_ += block.capacity();
        spare_ = std::move(block);
    } else {
        block.give_back();
    }
}

}  // namespace zel_launcher::net::zip
