/*
 * Builds a small catalogue folder that load_catalogue can read: a zip build, a single-file build
 * and a product without a build. make_demo checks for an existing catalogue, settles the entry
 * point, writes the builds and finishes with catalogue.json. The helpers report failures as text,
 * and the first failure ends the work.
 */
#include "demo.hpp"

#include <openssl/rand.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "zip_writer/zip_writer.hpp"

namespace zel_devservice {

namespace fs = std::filesystem;

namespace {

// The text starts right after the opening parenthesis, because "#!" must be the first two bytes of
// the script.
const char* const kHelloScript = R"(#!/bin/sh
# Demo product: greets and leaves a trace of its run in its working folder.
echo "hello from the zel demo"
date > last-run.txt
exit 0
)";

const char* const kHelloReadme = R"(Демо-продукт zel "Hello".

bin/hello выводит приветствие и записывает дату запуска в last-run.txt
в своей рабочей папке.
)";

const char* const kNotesScript = R"(#!/bin/sh
# Demo product delivered as a single file.
echo "notes from the zel demo: nothing new today"
exit 0
)";

// The stream is tested after close, since buffered data may fail to reach the disk only then. A
// failed open shows up in the same test.
std::expected<void, std::string> write_whole(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) return std::unexpected("cannot write " + path.string());
    return {};
}

// Spells 32 random bytes as 64 hex digits, so the token has only characters that fit in a header
// and in JSON.
std::expected<std::string, std::string> random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::unexpected("no random bytes");
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 0x0f]);
    }
    return token;
}

std::expected<std::string, std::string> read_whole(const fs::path& path) {
    std::error_code ec;
    // Refuses folders and missing paths before opening, as opening a folder for reading can
    // succeed on Linux.
    if (!fs::is_regular_file(path, ec)) return std::unexpected(path.string() + " is not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::expected<void, std::string> make_demo(const fs::path& dir,
                                           const std::optional<fs::path>& program) {
    std::error_code ec;
    if (fs::exists(dir / "catalogue.json", ec))
        return std::unexpected(dir.string() + " already holds a catalogue.json");
    // The entry point: the shell script, or the given program under its own file name.
    std::string entry = "bin/hello";
    std::string entry_content = kHelloScript;
    if (program) {
        // The program is read before any folder is created, so an unreadable one leaves nothing
        // behind.
        auto content = read_whole(*program);
        if (!content) return std::unexpected(content.error());
        entry = "bin/" + program->filename().string();
        entry_content = std::move(*content);
    }
    fs::create_directories(dir / "builds", ec);
    if (ec)
        return std::unexpected("cannot create " + (dir / "builds").string() + ": " + ec.message());

    using zel_tools::kDeflate;
    zel_tools::ZipOptions options{.modified = zel_tools::dos_time_now(), .deflate_level = 12};
    // The folder and the entry point get mode 0755 so that the program can be run after unpacking;
    // the readme gets 0644.
    auto zip = zel_tools::make_zip(
        {{.name = "bin/", .mode = 0755},
         {.name = entry, .content = entry_content, .method = kDeflate, .mode = 0755},
         {.name = "README.txt", .content = kHelloReadme, .method = kDeflate, .mode = 0644}},
        options);
    if (!zip) return std::unexpected(zip.error());
    if (auto r = write_whole(dir / "builds" / "hello-1.2.0.zip", *zip); !r) return r;
    if (auto r = write_whole(dir / "builds" / "notes.sh", kNotesScript); !r) return r;

    auto token = random_token();
    if (!token) return std::unexpected(token.error());
    // The ordered JSON type keeps the members in the order written here. "notes" has no version,
    // so build_version gives "1.0.0" for it, and "soon" has no build.
    nlohmann::ordered_json cat = {
        {"accounts",
         nlohmann::ordered_json::array(
             {{{"email", kDemoEmail}, {"password", kDemoPassword}, {"token", *token}}})},
        {"products",
         nlohmann::ordered_json::array({
             {{"slug", "hello"},
              {"name", "Hello"},
              {"version", "1.2.0"},
              {"entrypoint", entry},
              {"build", "hello-1.2.0.zip"}},
             {{"slug", "notes"}, {"name", "Заметки"}, {"entrypoint", ""}, {"build", "notes.sh"}},
             {{"slug", "soon"}, {"name", "Скоро"}, {"version", "0.1.0"}},
         })}};
    // Written last: if an earlier step fails, the folder holds no catalogue.json and a second
    // attempt is not refused.
    return write_whole(dir / "catalogue.json", cat.dump(2) + "\n");
}

}  // namespace zel_devservice
