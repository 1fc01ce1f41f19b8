#pragma once
// The few calls that differ between Windows and Linux. Each concern has a file per system,
// {posix,windows}.cpp after its name: text_, files_, security_, folders_, process_, network_,
// fonts_ and memory_ declared here; disk_ (disk.hpp) and tree_ (tree.hpp) in headers of their
// own; the SHA-256 provider (sha256.hpp) is OpenSSL's or the system's; what both systems share
// is in platform_common.cpp and disk_common.cpp.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zel_launcher::platform {

// Per-user folders of the application: Windows RoamingAppData\zel\zel\{config,data};
// Linux $XDG_CONFIG_HOME/zel and $XDG_DATA_HOME/zel (defaults under $HOME). nullopt when
// they cannot be determined.
std::optional<std::filesystem::path> config_dir();
std::optional<std::filesystem::path> data_dir();

// For tests, which must never touch the user's real folders (the Windows known folders cannot
// be redirected through the environment): from now on the lookups above answer from root
// instead of the system. root takes the place of RoamingAppData (Windows) or of the home folder
// (Linux, where XDG_CONFIG_HOME and XDG_DATA_HOME still apply); an empty root makes them fail,
// and nullopt gives the system's answer again. The program itself never calls this.
void set_user_folder_root_for_tests(std::optional<std::filesystem::path> root);
// What the last call set; nullopt when the system answers.
std::optional<std::filesystem::path> user_folder_root_for_tests();

// For tests: whether path is the current user's alone. Linux: owned by this user, and neither
// group nor others have any permission bit. Windows: an access list with nothing inherited whose
// entries all allow, and only this user (or the system itself, which has access to everything
// anyway).
bool owner_only(const std::filesystem::path& path);
// For tests: whether path admits the current user (and the system) alone, by entries of its own
// or inherited ones. Linux: as owner_only.
bool admits_only_user(const std::filesystem::path& path);

// The command line as UTF-8 text. On Windows it is read from the system's UTF-16 command line,
// never through the ANSI code page that argv was converted with.
std::vector<std::string> command_line(int argc, char** argv);

// Once at start, before anything is written: a closed output pipe ends a write with an error
// instead of the process (Linux).
void prepare_process();

// For the command-line run of a window program: its standard output and error reach the
// console it was started from, unless they were redirected, and their lines end in a bare line
// feed as on Linux (Windows; nothing on Linux).
void attach_console();

// Writes UTF-8 text to stdout or stderr at once (flushed). On a Windows console it goes out as
// UTF-16, so that it shows right whatever the console's code page.
void write_output(std::FILE* stream, std::string_view utf8);

// The system's message for an error code, a blank and "(os error N)": "No such file or
// directory (os error 2)". Some Windows messages name the file they concern ("%1 is not a
// valid Win32 application."); subject fills that place, and without one the place is left out.
std::string os_error_text(int code, const std::filesystem::path& subject = {});

// Text crosses this boundary as UTF-8. These two are the only conversions between UTF-8 text
// and paths: on Windows a path built from a plain std::string would read it in the ANSI code
// page instead. path_to_utf8 gives a path in the extended-length form (Windows, "\\?\C:\...")
// without its prefix where the plain form is short enough for every program (MAX_PATH).
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// An environment variable as UTF-8; nullopt when it is not set or is not valid Unicode.
std::optional<std::string> environment_utf8(const char* name);

// Makes the file at path anew, as OutFile::create_new does, and writes data whole, in pieces
// of at most `piece` bytes; after each piece, `written(n)` (when given) learns that the first n
// bytes are in the file. The error is os_error_text of the failure.
[[nodiscard]] std::expected<void, std::string> write_file(
    const std::filesystem::path& path, std::span<const std::uint8_t> data, std::size_t piece,
    const std::function<void(std::size_t)>& written);

// A file written piece by piece, made anew by create_new: whatever stands at the name goes
// first unless it is a folder (a link itself, never what it points to; a hard link as one name,
// the file's other names keep their content), and the file is then created exclusively, never
// through a link, so that a pipe or device standing there is never opened. A folder at the name
// is the error (EISDIR; on Windows ERROR_ACCESS_DENIED, as the system says for a file written
// over a folder). Closed by close or, with any failure left unreported, by the destructor.
// Errors are os_error_text of the failure.
class OutFile {
  public:
    [[nodiscard]] static std::expected<OutFile, std::string> create_new(
        const std::filesystem::path& path);
    OutFile(OutFile&& other) noexcept : native_(other.native_) { other.native_ = -1; }
    OutFile& operator=(OutFile&&) = delete;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    ~OutFile();

    [[nodiscard]] std::expected<void, std::string> write(std::span<const std::uint8_t> data);
    [[nodiscard]] std::expected<void, std::string> close();

  private:
    explicit OutFile(std::intptr_t native) : native_(native) {}
    std::intptr_t native_ = -1;  // descriptor on Linux, HANDLE value on Windows
};

// Moves the file from over to as one step, replacing a file already there.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& from,
                                                            const std::filesystem::path& to);

// Creates one folder: true when it was made, false when a folder stood there already. The
// error is os_error_text of the system's own failure.
[[nodiscard]] std::expected<bool, std::string> create_folder(const std::filesystem::path& folder);
// Creates folder and its missing parents; a folder that exists is no failure. Links on the
// way are followed: for folders the user chose (the products folder may be a link of theirs).
[[nodiscard]] std::expected<void, std::string> create_folders(const std::filesystem::path& folder);
// Creates folder and the folders between root and it, none of them reached through a link:
// root (an existing folder, which may be reached through links) is where the store's own
// folders begin. What stands on the way below root that is no real folder but a link (a
// junction or any reparse point on Windows), pipe, socket or device is removed, the link itself
// and never what it points to, and a real folder made in its place. A plain file there stays
// and is the error: the system's for a folder made where a file is (EEXIST;
// ERROR_ALREADY_EXISTS). folder must lie below root (or be root), as root joined with a
// relative path without "." or ".." steps.
[[nodiscard]] std::expected<void, std::string> create_folders_below(
    const std::filesystem::path& root, const std::filesystem::path& folder);

// The rest of the program asks the file system through these alone, never through
// std::filesystem's queries: on Windows those go through the C runtime's stat, which in
// msvcrt.dll refuses every extended-length path ("\\?\C:\..."), the form that lets entries
// deeper than MAX_PATH be written without the system's long-path switch.

// What stands at a path, links followed.
enum class FileKind { none, file, folder, other };
struct FileStatus {
    FileKind kind = FileKind::none;  // none also when the path cannot be queried
    std::uint64_t size = 0;          // of a file
};
FileStatus file_status(const std::filesystem::path& path);
// What stands at the path itself: a link (or any reparse point on Windows) is FileKind::other,
// never followed, as are pipes and devices.
FileStatus link_status(const std::filesystem::path& path);

// Removes the file or empty folder at path; a link goes itself, not what it points to. True
// when nothing stands there afterwards.
[[nodiscard]] bool remove_file(const std::filesystem::path& path);
// Removes path and everything below it; links are removed, never followed. Failures are
// ignored: what cannot be removed stays.
void remove_tree(const std::filesystem::path& path);
// The names of a folder's entries, without "." and ".."; empty when it cannot be read.
std::vector<std::filesystem::path> folder_names(const std::filesystem::path& folder);
// The content of a plain file of at most `limit` bytes; nullopt for anything else (missing,
// a folder, a link, a pipe or device, larger, unreadable).
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

// Creates folder and its missing parents; folder is the user's alone. Windows: only folder
// itself, the parents get what the folders above them pass on (the products folder beside it
// must not inherit a private entry); Linux: every folder created, as the XDG folders are.
// Failures are ignored: a write into the folder then reports them.
void create_private_folders(const std::filesystem::path& folder);

// Replaces path with text as one step: a fresh file beside it, readable and writable by the
// user alone, renamed over it. False on failure, and the previous file stays as it was.
[[nodiscard]] bool replace_private_file(const std::filesystem::path& path, std::string_view text);

// A started process. Move-only; the destructor releases the handles without waiting.
class Process {
  public:
    Process() = default;
    explicit Process(std::intptr_t native, std::intptr_t tree = -1, std::intptr_t tree_events = -1)
        : native_(native), tree_(tree), tree_events_(tree_events) {}
    Process(Process&& other) noexcept
        : native_(other.native_), tree_(other.tree_), tree_events_(other.tree_events_) {
        other.native_ = other.tree_ = other.tree_events_ = -1;
    }
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Blocks until the process ends (with Waited::tree: until the last of its tree has ended,
    // also when the product ends what waits for its tree); the exit status and any failure of
    // the wait are ignored.
    void wait();
    // The same, but gives up when stop is requested; the processes then run on. True when they
    // ended.
    bool wait(std::stop_token stop);

  private:
    void release();
    // Linux: the pid of the product, or with Waited::tree of the process that waits for its
    // tree, and the product's process group, watched once that process has ended otherwise
    // than by seeing the group end (the product may end its parent). Windows: the process handle,
    // and with Waited::tree the job the tree runs in and the job's completion port (-1 when the
    // process could not be put into a job of its own).
    std::intptr_t native_ = -1;
    std::intptr_t tree_ = -1;
    std::intptr_t tree_events_ = -1;
};

// What waiting for a started process waits for.
enum class Waited {
    process,  // the process itself
    // Every process it starts, and those theirs, until the last has ended: a product that is a
    // starter of the real program is waited for until that program ends. A process that leaves
    // the tree on purpose is not waited for: on Windows one started to break away from the job,
    // on Linux one that leaves the process group (a new session, as daemons do).
    tree,
};

// Starts exe with no arguments, working directory cwd, everything else inherited. A link
// (a reparse point on Windows) at exe is not started: what it points to is no file of the
// caller's. On Linux the owner execute bit is set first, since archives carry no permissions,
// on the file opened without following a link; with Waited::tree the product runs in a
// process group of its own. The error is os_error_text of the failure.
[[nodiscard]] std::expected<Process, std::string> start_process(const std::filesystem::path& exe,
                                                                const std::filesystem::path& cwd,
                                                                Waited waited = Waited::process);

// The proxy that the system's own settings give for url, an absolute http or https address:
// "" for a direct connection, else a proxy address the HTTP client takes ("http://host:port",
// "socks4://host:port"). Windows: the current user's settings (a fixed proxy with its
// exceptions, an automatic configuration script, automatic detection), asked at every call.
// nullopt where the system has no settings of its own (Linux, where the proxy variables are
// the settings).
std::optional<std::string> system_proxy(const std::string& url);
// Whether system_proxy answers at all (Windows). There the way to one address may differ from
// the way to the next, so the HTTP client asks it again for every address it is redirected to.
bool has_system_proxy_settings();

// For tests, which must not change what the system trusts: from now on HTTPS also trusts the
// certificate authority in this PEM file (nullopt: the system's alone again). Only the test
// programs call this; the launcher trusts what the system does.
void set_test_certificate_authority(std::optional<std::filesystem::path> pem);
std::optional<std::filesystem::path> test_certificate_authority();

// A start-up failure that the user must see: a message box on Windows, where a window program
// has no visible standard error (nothing on Linux, where the caller's text on the standard
// error stream reaches the terminal or the session's log). Waits until it is closed.
void show_error_box(std::string_view title, std::string_view text);

// Opens a folder in the file manager / a web address in the browser; not waited for, failures
// ignored. The value is passed as one argument, never through a shell.
void open_in_file_manager(const std::filesystem::path& folder);
void open_url(const std::string& url);

// Font files: the Segoe UI regular face when present, and a sans face that covers Cyrillic.
// Linux: fontconfig's choice for Russian text. Windows: a face of the system's or the user's
// fonts folder that draws every character of must_draw (the common sans faces are tried
// first), or failing that the one that draws most of them (without must_draw: the Russian
// alphabet); nullopt when none draws any.
std::optional<std::filesystem::path> segoe_ui_font();
std::optional<std::filesystem::path> cyrillic_sans_font(std::u32string_view must_draw = {});

// One face of an installed font file; collections (.ttc) hold several, numbered from 0.
struct FontFace {
    std::filesystem::path file;
    int index = 0;
    bool operator==(const FontFace&) const = default;
};
// Installed faces that draw the given characters, best first, for those the faces above lack.
// Each face listed draws at least one of them that the faces before it do not, and the list
// ends once all are covered; empty when no installed face draws any. Linux asks fontconfig;
// Windows tries the system's usual fallback faces first, then every face of the fonts folders.
std::vector<FontFace> fallback_fonts_for(std::u32string_view missing);

// Memory straight from the system for blocks of many megabytes, not zero-filled by us (the
// system hands out zeroed pages as they are first touched). On Linux the block is aligned to
// and backed by transparent huge pages where the system allows: filling a build-sized buffer
// then takes a few hundred page faults instead of a few hundred thousand. nullptr when the
// memory cannot be had.
void* allocate_pages(std::size_t n);
// Grows or shrinks a block of allocate_pages to n bytes, keeping its content up to the smaller
// size; nullptr on failure, and the old block stays as it was.
void* resize_pages(void* p, std::size_t old_size, std::size_t n);
void free_pages(void* p, std::size_t n);

// Gives the whole pages inside [p, p + n) back to the system; their content is lost (they
// read as zeros if touched again). Returns how many bytes were given back: 0 where the system
// cannot do this for ordinary allocations.
std::size_t discard_pages(void* p, std::size_t n);

// Stops the program with a short message on the standard error stream. In the window program
// (after show_fatal_errors_in_box) the user also sees it in a message box: advice, in Russian,
// says what happened and what to do, and the message follows as the detail.
[[noreturn]] void fatal(std::string_view message, std::string_view advice = {});
void show_fatal_errors_in_box(bool on);

}  // namespace zel_launcher::platform
