#pragma once
// A product's folder tree as the store walks it to count, check and remove what it holds:
// entries listed with what they take on the disk, links never followed; a file read without
// following a link; an entry removed with the system's reason when it stays.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.hpp"  // FileKind

namespace zel_launcher::platform {

// One entry of a folder, as the entry itself is (a link, or any reparse point on Windows, is
// FileKind::other, never followed).
struct FolderEntry {
    std::filesystem::path name;
    FileKind kind = FileKind::none;
    std::uint64_t size = 0;       // of a file
    std::uint64_t allocated = 0;  // what its data takes on the disk
    std::int64_t modified = 0;    // the time of its last change, only to be compared
};
// The entries of a folder from one listing (on Windows with their sizes in it, so that a build of
// a hundred thousand files is counted without opening one); empty when it cannot be read.
std::vector<FolderEntry> folder_entries(const std::filesystem::path& folder);

// Removes the file, link or empty folder at path; a link goes itself, never what it points to.
// Nothing standing there is no failure. The error is os_error_text of what kept it.
[[nodiscard]] std::expected<void, std::string> remove_entry(const std::filesystem::path& path);

// What a removal of a tree left: the entry that stayed and os_error_text of the reason.
struct Unremoved {
    std::filesystem::path path;
    std::string why;
};
// Removes path and everything below it, deepest first; nothing standing there is no failure.
// Nothing is followed: a link (any reparse point on Windows) goes itself. On Linux the walk
// goes from folder to folder through their open descriptors, so a folder swapped for a link
// meanwhile leads nowhere else and no tree is too deep for the system's path limit; on Windows
// through extended-length paths. A folder that refuses the removal of its entries for want of
// its owner's write bit (the read-only attribute on Windows) is given it and asked again. Ends
// at the first entry that stays.
[[nodiscard]] std::expected<void, Unremoved> remove_all(const std::filesystem::path& path);

// A plain file opened for reading, never through a link (a link, folder, pipe or device at the
// path is an error: the system's text for "not a plain file").
class InFile {
  public:
    [[nodiscard]] static std::expected<InFile, std::string> open(const std::filesystem::path& path);
    InFile(InFile&& other) noexcept : native_(other.native_), size_(other.size_) {
        other.native_ = -1;
    }
    InFile& operator=(InFile&&) = delete;
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;
    ~InFile();

    std::uint64_t size() const { return size_; }
    // Reads up to into.size() bytes at the current place; 0 at the end.
    [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<std::uint8_t> into);

  private:
    InFile(std::intptr_t native, std::uint64_t size) : native_(native), size_(size) {}
    std::intptr_t native_ = -1;  // descriptor on Linux, HANDLE value on Windows
    std::uint64_t size_ = 0;
};

}  // namespace zel_launcher::platform
