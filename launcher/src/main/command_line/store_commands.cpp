#include "main/command_line/store_commands.hpp"

#include <optional>
#include <string_view>

#include "main/command_line/smoke.hpp"
#include "net/core/folders.hpp"
#include "net/core/paths.hpp"
#include "net/core/sizes.hpp"
#include "net/core/texts.hpp"
#include "net/service/http.hpp"
#include "net/service/service.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/outcomes.hpp"
#include "net/store/product_store.hpp"
#include "net/store/removal.hpp"
#include "net/store/repair.hpp"
#include "net/store/verify.hpp"
#include "platform/platform.hpp"

namespace zel_launcher {

namespace {

namespace text = net::text;

struct Command {
    std::string_view name;
    std::size_t values;
    std::size_t optional;  // further values it may take
    // A command that removes or writes takes no value it does not know: a mistyped line must
    // not do more than it says.
    bool strict;
    std::string_view usage;
};
constexpr Command kCommands[] = {
    {"--verify", 1, 0, false, "<product-slug>"},
    {"--repair", 3, 0, true, "<email> <password> <product-slug>"},
    {"--remove", 1, 1, true, "<product-slug> [<version>]"},
    {"--remove-old", 1, 0, true, "<product-slug>"},
};

const Command* command_of(const std::vector<std::string>& args) {
    if (args.size() < 2) return nullptr;
    for (const Command& c : kCommands)
        if (args[1] == c.name) return &c;
    return nullptr;
}

std::string version_line(const std::string& version, const std::string& what) {
    return text::fill(text::kVersionLine, {version, what});
}

int verify(const std::string& slug) {
    const net::Folders folders = net::folders_or_stop();
    const net::ProductOnDisk use = net::disk_use(folders.apps, slug);
    out_line(text::fill(text::kProductOnDisk, {slug, net::taken_size(use.total())}));
    bool all_fine = true, any = false;
    for (const net::VersionOnDisk& v : use.versions) {
        if (!v.installed) {
            // Left by an install, repair or removal that broke off: named, not checked.
            out_line(version_line(v.version, text::kVersionNotInstalled));
            continue;
        }
        any = true;
        auto check = net::check_files(folders.apps, slug, v.version);
        if (!check) return step_failed("verify failed", check.error().text);
        if (check->verdict != net::FileCheck::Verdict::fine) all_fine = false;
        // Each file that is not as the build wrote it, by name; then what the window tells.
        for (const net::ListedFile& f : check->damaged)
            out_line(version_line(v.version, text::kFileDamaged + f.path));
        for (const net::ListedFile& f : check->missing)
            out_line(version_line(v.version, text::kFileMissing + f.path));
        out_line(version_line(v.version, net::check_outcome(*check)));
    }
    if (!any) return step_failed("verify failed", text::kNoInstalledVersion);
    return all_fine ? 0 : kSmokeStepFailed;
}

int repair(const std::string& email, const std::string& password, const std::string& slug) {
    net::Client client = net::client();
    auto found = sign_in_and_find(client, email, password, slug);
    if (const int* failed = std::get_if<int>(&found)) return *failed;
    const auto& [session, chosen] = std::get<SignedInProduct>(found);
    const net::Folders folders = net::folders_or_stop();
    auto repaired = net::repair_build(client, folders.apps, session.token, chosen,
                                      [](const std::string& line) { out_line("  " + line); });
    if (!repaired) return step_failed("repair failed", repaired.error().text);
    out_line(net::repair_outcome(*repaired));
    return 0;
}

int remove(const std::string& slug, const std::optional<std::string>& version, bool old_only) {
    const net::Folders folders = net::folders_or_stop();
    net::Result<net::Removed> removed;
    if (old_only)
        removed = net::remove_old_versions(folders.apps, slug);
    else if (version)
        removed = net::remove_version(folders.apps, slug, *version);
    else
        removed = net::remove_product(folders.apps, slug);
    if (!removed) return step_failed("remove failed", removed.error().text);
    out_line(old_only ? net::old_versions_outcome(*removed)
                      : net::removal_outcome(*removed, slug, version));
    return 0;
}

}  // namespace

bool is_store_command(const std::vector<std::string>& args) {
    return command_of(args) != nullptr;
}

int store_command(const std::vector<std::string>& args) {
    const Command* c = command_of(args);
    if (!c) return kSmokeUsage;
    const std::size_t given = args.size() - 2;
    // A version to remove names one version folder, or the command does nothing.
    const bool bad_version = c->name == "--remove" && given == 2 &&
                             (!net::is_plain_name(args[3]) || net::is_store_name(args[3]));
    if (given < c->values || (c->strict && given > c->values + c->optional) || bad_version) {
        platform::write_output(stderr, "usage: " + args[0] + " " + std::string(c->name) + " " +
                                           std::string(c->usage) + "\n");
        return kSmokeUsage;
    }
    // A slug typed for a command that reads or removes below the products folder names one
    // folder there; the service's own slugs are held to the same rule where they are used.
    if (c->name != "--repair" && !net::is_plain_name(args[2])) {
        platform::write_output(stderr, text::kBadSlugArgument + args[2] + "\n");
        return kSmokeUsage;
    }
    if (c->name == "--verify") return verify(args[2]);
    if (c->name == "--repair") return repair(args[2], args[3], args[4]);
    const bool old_only = c->name == "--remove-old";
    return remove(args[2], given == 2 ? std::optional(args[3]) : std::nullopt, old_only);
}

}  // namespace zel_launcher
