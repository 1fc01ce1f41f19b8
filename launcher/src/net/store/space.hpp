#pragma once
// What an install takes on the disk, told before anything is written.

#include <cstdint>
#include <filesystem>

#include "net/core/error.hpp"
#include "net/zip/reader.hpp"

namespace zel_launcher::net {

// Ends the install before a byte is written when the disk of `folder` cannot hold `needed`:
// kNoSpace, "Недостаточно места на диске: нужно 2,5 ГБ, свободно 2,4 ГБ" (what is needed
// rounded up, what is free rounded down). Free space that cannot be learnt passes: the writes
// will tell.
[[nodiscard]] Result<void> room_for(const std::filesystem::path& folder, std::uint64_t needed);

// A write that failed because the disk is full by now: kNoSpace as room_for tells it, for the
// `still_needed` bytes the write had still to put there; any other failure stays as it was.
[[nodiscard]] Error unless_disk_full(Error failure, const std::filesystem::path& folder,
                                     std::uint64_t still_needed);

// Besides its data, every file made takes a record and its name in its folder's index: on NTFS
// a 1 KiB file record, and about a hundred bytes plus twice the name in index blocks that may be
// half empty. A folder made takes that and the first block of its index, one allocation unit.
inline constexpr std::uint64_t kFileOverhead = 2048;

// For a disk whose allocation unit the system does not tell: the usual one.
inline constexpr std::uint64_t kUsualAllocationUnit = 4096;

// How much more of the disk the extraction of `archive` into `version_dir` takes at most, with
// files given whole allocation units (`allocation_unit`, that of version_dir's disk) and the
// overheads above. Entries map to paths and are skipped as the extraction does it; it ends at
// the first entry the reader refuses, and nothing after that counts. A file that an earlier,
// broken-off run left at an entry's path goes before the new one is written (net/zip/extract),
// so the space it takes counts as given back, as does what a killed run left in its staging
// folder, which the next one clears first. An entry that states a size its method cannot reach
// from its data fails as a damaged archive ("zip: invalid Zip archive: …").
[[nodiscard]] Result<std::uint64_t> unpack_need(const zip::Archive& archive,
                                                const std::filesystem::path& version_dir,
                                                std::uint64_t allocation_unit);

}  // namespace zel_launcher::net
