#pragma once
// Giving an archive's pages back to the system as the entries in them are done with, so that
// the memory of an extraction does not grow with its archive.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "net/zip/reader.hpp"

namespace zel_launcher::net::zip {

class PageReturn {
  public:
    // Gives the whole pages within [p, p + n) back; how many bytes that covered.
    using GiveBack = std::function<std::size_t(const std::uint8_t* p, std::size_t n)>;
    // The pages go back in batches of at least this much: giving back the few pages of each
    // small entry costs a system call and, with several threads, a TLB flush on every core,
    // which took a quarter of the time on archives of many small files.
    static constexpr std::uint64_t kBatch = std::uint64_t{8} << 20;
    // What may lie between the data of two entries that follow each other: the first one's
    // data descriptor (signature, CRC-32 and two 64-bit sizes at most), then the second one's
    // local header.
    static constexpr std::uint64_t kDescriptorMax = 24;

    enum class Done : std::uint8_t {
        no,
        yes,         // its bytes are needed no more
        given_back,  // its data went back already (a stored entry, piece by piece as written)
    };

    // Over `archive` as `zip` reads it. Without give_back the caller keeps the archive and
    // nothing goes back. zip and archive must outlive this.
    PageReturn(const Archive& zip, std::span<const std::uint8_t> archive, GiveBack give_back);

    bool active() const { return static_cast<bool>(give_back_); }

    // Until start(), entries are only marked: the archive's owner may still read it. Then the
    // entries done so far are dealt with. Each call returns the bytes given back by it.
    std::size_t start();
    // Entry `index` is done with. Runs of done entries, in archive order and lying back to
    // back, go back once they reach kBatch; a run ends at a gap or at an entry given back
    // already, and goes back then whatever its size.
    std::size_t finished(std::size_t index, Done how);
    // Gives back the pages under `range` of the archive now.
    std::size_t give_back(std::span<const std::uint8_t> range);

  private:
    std::size_t advance();
    std::size_t give_back_pending();

    const Archive& zip_;
    const std::span<const std::uint8_t> archive_;
    const GiveBack give_back_;
    bool started_ = false;
    std::vector<Done> done_;    // by entry, only when active
    std::size_t frontier_ = 0;  // the first entry not yet done
    // The run of bytes waiting to go back.
    std::uint64_t pending_from_ = 0;
    std::uint64_t pending_to_ = 0;
};

}  // namespace zel_launcher::net::zip
