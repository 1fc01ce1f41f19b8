#include "net/zip/entry_plan.hpp"

#include "net/core/paths.hpp"
#include "net/zip/decoders.hpp"
#include "net/zip/format.hpp"

namespace zel_launcher::net::zip {

std::optional<std::filesystem::path> target_of(const File& file,
                                               const std::filesystem::path& dest) {
    auto relative = confined_path(file.name());
    if (!relative || (relative->empty() && !file.is_dir()) ||
        is_reserved_top_name(*relative, kInstalledMarker))
        return std::nullopt;
    return dest / *relative;
}

bool is_large_stored(const EntryInfo& info) {
    return info.method == kStored && info.compressed_size == info.uncompressed_size &&
           info.uncompressed_size > kPiece;
}

Plan plan_for(const EntryInfo& info, const MemoryBudget& budget) {
    const std::uint64_t size = info.uncompressed_size;
    if (size >= kStagedMin && decodes_in_pieces(info.method)) {
        if (pieces_as_fast(info.method) || size > kWholeMax) return {Staging::pieces, kStagedPiece};
        if (!budget.only_small_held() && !budget.room_for(size))
            return {Staging::pieces, kStagedPiece};
    }
    const bool stored = info.method == kStored && info.compressed_size == size;
    return {Staging::none, stored ? 0 : size};
}

}  // namespace zel_launcher::net::zip
