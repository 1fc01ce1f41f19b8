#include "net/store/space.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/core/paths.hpp"
#include "net/core/sizes.hpp"
#include "net/core/texts.hpp"
#include "net/zip/decoders.hpp"
#include "net/zip/staging.hpp"
#include "platform/disk.hpp"
#include "platform/platform.hpp"

namespace zel_launcher::net {

namespace fs = std::filesystem;

namespace {

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

std::uint64_t round_up(std::uint64_t size, std::uint64_t unit) {
    const std::uint64_t rest = size % unit;
    return rest == 0 ? size : add(size, unit - rest);
}

// Paths below the version folder in the system's own form: cheaper to keep and compare than
// paths for a build of a hundred thousand files.
using Native = fs::path::string_type;

// The folder holding a path, "" for the version folder itself.
Native parent_of(const Native& path) {
    const auto at = path.rfind(fs::path::preferred_separator);
    return at == Native::npos ? Native() : path.substr(0, at);
}

// The folder and every folder above it, up to (not with) the version folder.
void add_with_parents(std::unordered_set<Native>& folders, Native folder) {
    while (!folder.empty() && folders.insert(folder).second) folder = parent_of(folder);
}

// What overwriting the files already there gives back: each file once, however many entries
// name it.
class OldFiles {
  public:
    std::uint64_t give_back(const platform::FileOnDisk& file) {
        return seen_.emplace(file.volume, file.index).second ? file.allocated : 0;
    }

  private:
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
};

}  // namespace

Result<void> room_for(const fs::path& folder, std::uint64_t needed) {
    const auto free = platform::free_space(folder);
    if (!free || *free >= needed) return {};
    return fail(ErrorKind::io, text::fill(text::kNoSpace, {needed_size(needed), free_size(*free)}));
}

Error unless_disk_full(Error failure, const fs::path& folder, std::uint64_t still_needed) {
    if (failure.kind != ErrorKind::io) return failure;
    // A disk that still has room for the rest failed for another reason, which stays.
    if (auto room = room_for(folder, std::max<std::uint64_t>(still_needed, 1)); !room)
        return std::move(room.error());
    return failure;
}

Result<std::uint64_t> unpack_need(const zip::Archive& archive, const fs::path& version_dir,
                                  std::uint64_t allocation_unit) {
    const std::uint64_t unit = std::max<std::uint64_t>(allocation_unit, 1);

    // The entries as the extraction takes them (net/zip/extract.cpp).
    struct File {
        Native relative;
        std::uint64_t size;
    };
    std::vector<File> files;
    std::unordered_set<Native> folders;  // relative to version_dir
    for (std::size_t i = 0; i < archive.size(); ++i) {
        auto entry = archive.by_index(i);
        // The extraction ends here with the reader's error.
        if (!entry) break;
        auto relative = confined_path(entry->name());
        if (!relative || (relative->empty() && !entry->is_dir()) ||
            is_reserved_top_name(*relative, kInstalledMarker))
            continue;  // skipped
        if (entry->is_dir()) {
            add_with_parents(folders, relative->native());
            continue;
        }
        const zip::EntryInfo& info = entry->info();
        // A directory that states more than the data can hold would otherwise read as a
        // full disk.
        const auto most = zip::max_decoded_size(info.method, info.compressed_size);
        if (most && info.uncompressed_size > *most)
            return fail(ErrorKind::archive,
                        std::string(text::kZip) + zip::kInvalid + zip::kSizeBeyondData);
        Native path = relative->native();
        add_with_parents(folders, parent_of(path));
        files.push_back({std::move(path), info.uncompressed_size});
    }

    // A fresh version folder holds nothing, and then the disk is not asked about each file.
    const bool fresh = platform::folder_names(version_dir).empty();

    // The extraction's own staging folder, when it needs one.
    std::uint64_t need = files.empty() ? 0 : add(unit, kFileOverhead);
    std::unordered_set<Native> present;  // folders below version_dir that are there already
    for (const Native& folder : folders) {
        // A link in a folder's place is removed before anything is written: what lies behind
        // it frees nothing.
        if (!fresh &&
            platform::link_status(version_dir / folder).kind == platform::FileKind::folder)
            present.insert(folder);
        else
            need = add(need, add(unit, kFileOverhead));
    }

    OldFiles old;
    for (const File& file : files) {
        const std::uint64_t takes = round_up(file.size, unit);
        const Native parent = parent_of(file.relative);
        std::optional<platform::FileOnDisk> there;
        if (!fresh && (parent.empty() || present.contains(parent)))
            there = platform::file_on_disk(version_dir / file.relative);
        if (!there) {
            need = add(need, add(takes, kFileOverhead));
            continue;
        }
        // The old file goes before the new one takes its place (truncated, or removed before
        // a replacement is staged). What it frees beyond the new file's own is not counted
        // for others: files are written in turn, and an earlier one cannot use it.
        const std::uint64_t freed = old.give_back(*there);
        if (takes > freed) need = add(need, takes - freed);
    }

    // A killed extraction's staging folder is cleared before the next one writes anything.
    std::uint64_t stale = 0;
    if (!fresh)
        for (const fs::path& folder : zip::StagingFolder::stale(version_dir))
            for (const fs::path& name : platform::folder_names(folder))
                if (auto staged = platform::file_on_disk(folder / name))
                    stale = add(stale, old.give_back(*staged));
    return need > stale ? need - stale : 0;
}

}  // namespace zel_launcher::net
