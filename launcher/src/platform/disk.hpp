#pragma once
// Builds on disk: the file a download grows in, reading it back mapped, the free space of a
// disk, and a lock that keeps two launchers from installing one product at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace zel_launcher::platform {

// A file of the launcher's own in the products folder, opened for reading and appending and
// never truncated on opening. The store is input too: open never follows a link and keeps only
// a plain file with no other name. A link, pipe, device or hard-linked file standing at the
// path is removed (the name alone, never what it points to) and an empty file made in its
// place; a folder there is an error. On Windows other programs may read the file while it is
// open, never write, rename or delete it. Errors are os_error_text of the failure.
class GrowingFile {
  public:
    [[nodiscard]] static std::expected<GrowingFile, std::string> open(
        const std::filesystem::path& path);
    GrowingFile(GrowingFile&& other) noexcept
        : native_(other.native_), path_(std::move(other.path_)) {
        other.native_ = -1;
    }
    GrowingFile& operator=(GrowingFile&&) = delete;
    GrowingFile(const GrowingFile&) = delete;
    GrowingFile& operator=(const GrowingFile&) = delete;
    ~GrowingFile();

    [[nodiscard]] std::expected<std::uint64_t, std::string> size() const;
    // Cuts the file to `size` bytes (nothing when it has that size); the next append writes
    // there.
    [[nodiscard]] std::expected<void, std::string> truncate(std::uint64_t size);
    // The file empty again. On Linux the name is removed and a new file made: ext4 writes a
    // file that was cut to nothing out in full when it is closed.
    [[nodiscard]] std::expected<void, std::string> renew();
    // Writes at the end of the file.
    [[nodiscard]] std::expected<void, std::string> append(std::span<const std::uint8_t> data);
    // Reads up to into.size() bytes from `offset`; how many were read (0 at the end).
    [[nodiscard]] std::expected<std::size_t, std::string> read_at(
        std::uint64_t offset, std::span<std::uint8_t> into) const;
    // Moves this very file (not whatever bears its name now) to `to`, replacing a file there.
    // False, and nothing left at `to`, when the file at its name is no longer this one and
    // cannot be moved by its handle (Linux, where a name moves, not a handle).
    [[nodiscard]] std::expected<bool, std::string> move_to(const std::filesystem::path& to);
    // Size and time of the last change, to tell later that nothing wrote to it meanwhile.
    struct Stamp {
        std::uint64_t size = 0;
        std::int64_t changed = 0;
        bool operator==(const Stamp&) const = default;
    };
    [[nodiscard]] std::expected<Stamp, std::string> stamp() const;
    // Closes the file; a write error the system reports only now is the result.
    [[nodiscard]] std::expected<void, std::string> close();

    std::intptr_t native() const { return native_; }

  private:
    GrowingFile(std::intptr_t native, std::filesystem::path path)
        : native_(native), path_(std::move(path)) {}
    std::intptr_t native_ = -1;  // descriptor on Linux, HANDLE value on Windows
    std::filesystem::path path_;
};

// A whole file mapped for reading. Pages read are the system's file cache, not memory of the
// process's own; give_back drops them from the process again once they are done with.
class MappedFile {
  public:
    [[nodiscard]] static std::expected<MappedFile, std::string> open(
        const std::filesystem::path& path);
    // The file open in `file`, through a handle of its own to the same open file: what is
    // mapped is the file that was written, whatever bears its name now.
    [[nodiscard]] static std::expected<MappedFile, std::string> map(const GrowingFile& file);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // Drops the whole pages within [p, p + n) from the process; how many bytes that covered.
    static std::size_t give_back(const std::uint8_t* p, std::size_t n);
    // Reads up to into.size() bytes from `offset` through the file, not the mapping; how many
    // were read (0 at the end). For large runs that are read once and written elsewhere: copied
    // into a buffer that is used again and again, they cost the system far less than mapped
    // pages faulted in one by one (see docs/PERFORMANCE.md).
    [[nodiscard]] std::expected<std::size_t, std::string> read_at(
        std::uint64_t offset, std::span<std::uint8_t> into) const;

  private:
    MappedFile() = default;
    [[nodiscard]] static std::expected<MappedFile, std::string> map_descriptor(
        std::intptr_t native);
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::intptr_t file_ = -1;    // descriptor on Linux, HANDLE value on Windows
    std::intptr_t mapping_ = 0;  // the mapping object on Windows
};

// Bytes free for this user on the disk that holds path (or its nearest existing parent).
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);
// The allocation unit (cluster, block) of the disk that holds path (or its nearest existing
// parent): a file with data takes its size rounded up to a multiple of it. nullopt when the
// system does not say.
std::optional<std::uint64_t> allocation_unit(const std::filesystem::path& path);

// A plain file as its disk holds it: the bytes its data takes there (less than its size when
// the system compresses it or it has holes), and which file it is (one file reached by two
// names, as letter case allows on Windows, has one identity).
struct FileOnDisk {
    std::uint64_t allocated = 0;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
};
// The file at path, a link not followed; nullopt for anything but a plain file of one name (a
// file with further hard links keeps its data when this name is written over or removed).
std::optional<FileOnDisk> file_on_disk(const std::filesystem::path& path);

// An exclusive lock on a file of its own (created when missing), held until the object goes
// or the process ends, however it ends. try_lock does not wait: nullopt when another process
// (or another lock in this one) holds it, an error text when the file cannot be opened. The
// file is opened as GrowingFile opens its own; what is locked is a byte of it (Windows) or
// the file (Linux), so another program that merely opens it holds nothing. A lock counts only
// while the path still names the locked file: one taken on a file whose name went between the
// open and the lock (a removal took it) is let go, and the lock is tried again on what the
// name holds now.
class FileLock {
  public:
    [[nodiscard]] static std::expected<std::optional<FileLock>, std::string> try_lock(
        const std::filesystem::path& path);
    FileLock(FileLock&& other) noexcept : native_(other.native_), path_(std::move(other.path_)) {
        other.native_ = -1;
    }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes the file's name away and lets go of the lock; afterwards it holds nothing. On
    // Linux the name goes while the lock still holds it, so a launcher that opened the file
    // before cannot lock it after (see try_lock). On Windows nobody may delete the file while
    // another handle has it open, so the name goes once the lock's handle is closed, and stays
    // when another launcher opened the file meanwhile: that one's lock is on the named file.
    // A name that stays is no failure.
    void release_and_unlink();

  private:
    FileLock(std::intptr_t native, std::filesystem::path path)
        : native_(native), path_(std::move(path)) {}
    std::intptr_t native_ = -1;
    std::filesystem::path path_;
};

namespace testing {
// Makes free_space report at most this many bytes, in this process, until reset with nullopt:
// a small disk for tests.
void limit_free_space(std::optional<std::uint64_t> bytes);
// Runs `hook` once, inside the next FileLock::try_lock of this process, between the opening of
// the file and its lock: a test does there what another launcher might do at that moment.
void on_next_lock_opened(std::function<void()> hook);
}  // namespace testing

namespace detail {
// Takes the hook set by on_next_lock_opened, if any, and runs it.
void run_lock_opened_hook();
}  // namespace detail

namespace detail {
// The bytes this user may still write on the disk of an existing path, per system.
std::optional<std::uint64_t> available_on_disk(const std::filesystem::path& existing);
// The allocation unit of the disk of an existing path, per system.
std::optional<std::uint64_t> allocation_unit_on_disk(const std::filesystem::path& existing);
}  // namespace detail

}  // namespace zel_launcher::platform
