// The App operations that start a worker thread, and the workers themselves. A worker owns
// copies of what it needs, never touches App, and reports through the queue; after its final
// message (and after each launch progress text) it asks for a repaint so the UI wakes up.
// A worker told to stop (the window is closing) leaves without a word: nobody would read it.
// The launch's install also stops when the user stops its download; that one ends with a word.

#include <string>
#include <utility>
#include <vector>

#include "main/app.hpp"
#include "main/progress.hpp"
#include "main/texts.hpp"
#include "net/core/texts.hpp"
#include "net/store/disk_use.hpp"
#include "net/store/install.hpp"
#include "net/store/launch.hpp"
#include "net/store/outcomes.hpp"
#include "net/store/product_record.hpp"
#include "net/store/product_store.hpp"
#include "net/store/removal.hpp"
#include "net/store/repair.hpp"
#include "net/store/verify.hpp"
#include "net/service/service.hpp"

namespace zel_launcher {

namespace {

// Length of the Unicode white-space character at s[i], 0 when there is none.
std::size_t space_at(const std::string& s, std::size_t i) {
    const auto b = [&](std::size_t k) -> unsigned {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u;
    };
    const unsigned c = b(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;  // NEL, NBSP
    if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;    // U+1680
    if (c == 0xE2 && b(i + 1) == 0x80) {
        const unsigned d = b(i + 2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
    return 0;
}

// True when the text holds nothing but Unicode white space (the e-mail check trims that).
bool only_unicode_white_space(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = space_at(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The last word of a sign-in or refresh worker: its value as the message Done, or its error;
// then a repaint. A stopped worker says nothing.
template <class Done, class T>
void report(const Sender& tx, const ContextPtr& ctx, const std::stop_token& stop,
            net::Result<T> result) {
    if (stop.stop_requested()) return;
    if (result) {
        tx.send(Done{std::move(*result)});
    } else {
        tx.send(msg::Error::from(std::move(result.error())));
    }
    ctx->request_repaint();
}

// Counts the products on the disk and sends what it found, marked with the moment the count
// began: a count that began later saw a newer disk, so App keeps its figures over an older one's.
void send_disk_use(const Sender& tx, const DiskCounter& counter, const std::filesystem::path& apps,
                   const std::vector<std::string>& slugs, const std::stop_token& stop) {
    msg::DiskUse use;
    use.counted = counter->fetch_add(1) + 1;
    for (const std::string& slug : slugs) {
        if (stop.stop_requested()) return;
        use.products[slug] = net::disk_use(apps, slug);
    }
    tx.send(std::move(use));
}

// Readings of a download (or of a check, which reads bytes as a download brings them) go out at
// most about ten times a second, each replacing one the UI has not yet taken, so a slow frame
// never faces a backlog.
class StepSender {
  public:
    StepSender(const Sender& tx, const ContextPtr& ctx) : tx_(tx), ctx_(ctx) {}
    void operator()(const net::StepProgress& progress) {
        if (auto reading = meter_.sample(progress, ProgressMeter::Clock::now())) {
            tx_.send_latest(msg::Advance{*reading});
            ctx_->request_repaint();
        }
    }

  private:
    const Sender& tx_;
    const ContextPtr& ctx_;
    ProgressMeter meter_;
};

}  // namespace

void App::spawn_login(const ContextPtr& ctx) {
    // The e-mail is trimmed for this check only; the password is taken as it is.
    if (only_unicode_white_space(email_input) || password_input.empty()) {
        notice.complain(text::kEnterCredentials);
        return;
    }
    notice.start(text::kSigningIn);
    workers.start([tx = tx, client = client, ctx = ctx, email = email_input,
                   password = password_input](std::stop_token stop) {
        report<msg::LoggedIn>(tx, ctx, stop, net::login(client, email, password, stop));
    });
}

void App::spawn_load(const ContextPtr& ctx) {
    start_load(ctx, false);
}

void App::start_load(const ContextPtr& ctx, bool keep_failure) {
    if (!token) return;
    if (keep_failure) {
        notice.start_keeping_failure();
    } else {
        notice.start(text::kSyncing);
    }
    // The slugs in the order of the last list, for the kept records should the list fail.
    std::vector<std::string> order;
    order.reserve(products.size());
    for (const net::Entitlement& p : products) order.push_back(p.slug);
    workers.start([tx = tx, client = client, ctx = ctx, apps = folders.apps, token = *token,
                   account = account_email, order = std::move(order)](std::stop_token stop) {
        auto list = net::entitlements(client, token, stop);
        if (list) {
            // Builds installed before records were kept get one now, in this account's name.
            net::refresh_product_records(apps, *list, account);
        } else if (list.error().kind != net::ErrorKind::session_expired && !stop.stop_requested()) {
            // Offline is a session that could not be checked, never one the service refused:
            // the installed products can still be started.
            tx.send(msg::Offline{net::kept_products(apps, account, order),
                                 std::move(list.error().text)});
            ctx->request_repaint();
            return;
        }
        report<msg::Products>(tx, ctx, stop, std::move(list));
    });
}

void App::spawn_launch(const ContextPtr& ctx, net::Entitlement product) {
    if (!token) return;
    // Another product runs: the launcher stops waiting for it, and its wait says nothing.
    if (running) {
        running.reset();
        wait_stop_.request_stop();
    }
    notice.start(std::nullopt);  // the worker's first progress text follows at once
    // A source of its own rather than a stop callback joining it to the thread's token: waits
    // look at tokens now and then (see net/service/resume.cpp), and Workers requests this one as
    // well when the window closes.
    install_stop_ = std::stop_source();
    wait_stop_ = std::stop_source();
    workers.start(
        [tx = tx, client = client, ctx = ctx, apps = folders.apps, token = *token,
         account = account_email, product = std::move(product),
         install_stop = install_stop_.get_token(), wait_stop = wait_stop_.get_token(),
         counter = disk_counter_](std::stop_token stop) {
            const std::string name = product.name;
            const net::Reporter report = [&](const std::string& text) {
                tx.send(msg::Progress{text});
                ctx->request_repaint();
            };
            StepSender sender(tx, ctx);
            const net::StepReporter step = [&](const net::StepProgress& p) { sender(p); };
            auto launched = net::ensure_and_start(
                client, apps, token, product, report, platform::Waited::tree,
                [&] {
                    // The build is this account's: the library shows it while the service is
                    // away.
                    net::keep_product_record(apps / platform::path_from_utf8(product.slug), product,
                                             account);
                    tx.send(msg::Minimize{});
                    tx.send(msg::Running{product.slug, text::fill(text::kRunning, {name})});
                    ctx->request_repaint();
                },
                install_stop, step);
            if (stop.stop_requested()) return;
            // What the install (or the part of the download it kept) takes now: counted after
            // the outcome is told, off the path the user waits on.
            const auto count = [&] { send_disk_use(tx, counter, apps, {product.slug}, stop); };
            if (!launched) {
                const net::ErrorKind kind = launched.error().kind;
                if (kind == net::ErrorKind::cancelled && install_stop.stop_requested()) {
                    // Stopped by the user: what arrived stays for the next install, which the
                    // card's button starts; nothing failed, so no refresh. A stop that came too
                    // late to end the install changes nothing: the product starts.
                    tx.send(msg::Done{text::kDownloadStopped});
                } else if (kind == net::ErrorKind::start) {
                    // Installed, and the system would not start it: the window comes back with
                    // the system's reason; the list is as it was, so no refresh.
                    tx.send(msg::Restore{});
                    tx.send(msg::Error{text::kStartFailedPrefix + launched.error().text, kind});
                } else {
                    tx.send(msg::Error::from(std::move(launched.error())));
                    tx.send(msg::Reload{});
                }
                ctx->request_repaint();
                count();
                return;
            }
            // A product may be a starter that starts the real program and ends at once: the
            // window waits for the last process of the product, not for the first.
            platform::Process& process = launched->process;
            count();  // while the product runs
            // A stop (the window closing, or the user no longer waiting) ends the wait, not the
            // product. The window's close stops the thread's token first.
            const bool ended = process.wait(wait_stop);
            if (stop.stop_requested()) return;
            tx.send(msg::Ended{product.slug,
                               text::fill(ended ? text::kFinished : text::kNotWaited, {name})});
            ctx->request_repaint();
            // Nobody waits for it now, but what waits for its tree is still ours to collect
            // when it ends, or when the window closes.
            if (!ended) (void)process.wait(stop);
            // The process handle is released when `process` goes out of scope.
        },
        {install_stop_, wait_stop_});
}

void App::stop_download() {
    if (download_stoppable()) install_stop_.request_stop();
}

void App::stop_waiting() {
    if (running) wait_stop_.request_stop();
}

bool App::can_launch(const net::Entitlement& product, bool is_installed) const {
    if (!product.latest) return false;
    if (!notice.busy) return true;
    return running && *running != product.slug && is_installed;
}

bool App::download_stoppable() const {
    if (!notice.busy || !notice.meter || install_stop_.stop_requested()) return false;
    const ProgressReading& r = *notice.meter;
    return r.step == net::StepProgress::Step::download && !(r.total && r.done >= *r.total);
}

void App::spawn_disk_count(const ContextPtr& ctx, std::vector<std::string> slugs) {
    if (slugs.empty()) return;
    workers.start([tx = tx, ctx = ctx, apps = folders.apps, counter = disk_counter_,
                   slugs = std::move(slugs)](std::stop_token stop) {
        send_disk_use(tx, counter, apps, slugs, stop);
        if (!stop.stop_requested()) ctx->request_repaint();
    });
}

void App::spawn_check(const ContextPtr& ctx, const net::Entitlement& product) {
    if (notice.busy) return;
    notice.start(net::text::kCheckingFiles);
    install_stop_ = std::stop_source();
    workers.start(
        [tx = tx, ctx = ctx, apps = folders.apps, slug = product.slug,
         version = net::build_version(product),
         job = install_stop_.get_token()](std::stop_token stop) {
            StepSender sender(tx, ctx);
            const net::CheckProgress progress = [&](std::uint64_t done, std::uint64_t total) {
                sender(net::StepProgress{net::StepProgress::Step::download, done, total});
            };
            auto check = net::check_files(apps, slug, version, job, progress);
            if (stop.stop_requested()) return;
            if (!check && check.error().kind == net::ErrorKind::cancelled && job.stop_requested()) {
                tx.send(msg::Done{text::kCheckStopped});
            } else if (!check) {
                tx.send(msg::Error::from(std::move(check.error())));
            } else {
                tx.send(msg::FilesChecked{slug, check->verdict, net::check_outcome(*check)});
            }
            ctx->request_repaint();
        },
        {install_stop_});
}

void App::spawn_repair(const ContextPtr& ctx, net::Entitlement product) {
    if (notice.busy || !token) return;
    // The files come from the build, which only the service gives.
    if (offline) {
        notice.complain(text::kRepairOffline);
        return;
    }
    notice.start(std::nullopt);  // the worker's first progress text follows at once
    install_stop_ = std::stop_source();
    workers.start(
        [tx = tx, client = client, ctx = ctx, apps = folders.apps, token = *token,
         product = std::move(product), job = install_stop_.get_token(),
         counter = disk_counter_](std::stop_token stop) {
            const net::Reporter report = [&](const std::string& text) {
                tx.send(msg::Progress{text});
                ctx->request_repaint();
            };
            StepSender sender(tx, ctx);
            const net::StepReporter step = [&](const net::StepProgress& p) { sender(p); };
            auto repaired = net::repair_build(client, apps, token, product, report, job, step);
            if (stop.stop_requested()) return;
            if (!repaired && repaired.error().kind == net::ErrorKind::cancelled &&
                job.stop_requested()) {
                tx.send(msg::Done{text::kDownloadStopped});
            } else if (!repaired) {
                tx.send(msg::Error::from(std::move(repaired.error())));
            } else {
                tx.send(msg::Repaired{product.slug, net::repair_outcome(*repaired)});
            }
            ctx->request_repaint();
            // What it takes now, once the outcome is told.
            send_disk_use(tx, counter, apps, {product.slug}, stop);
        },
        {install_stop_});
}

void App::ask_remove(const net::Entitlement& product) {
    if (notice.busy) return;
    PendingRemoval removal{product.slug, product.name, std::nullopt, 0, 0};
    if (auto it = disk.find(product.slug); it != disk.end()) {
        removal.versions = it->second.versions.size();
        removal.bytes = it->second.total();
    }
    pending_removal = std::move(removal);
}

void App::ask_remove_old(const net::Entitlement& product) {
    if (notice.busy) return;
    const auto it = disk.find(product.slug);
    if (it == disk.end()) return;
    std::string keep = net::build_version(product);
    const OldVersions old = old_versions(it->second, keep);
    if (old.count == 0) return;
    pending_removal =
        PendingRemoval{product.slug, product.name, std::move(keep), old.count, old.bytes};
}

void App::cancel_removal() {
    pending_removal.reset();
}

void App::confirm_removal(const ContextPtr& ctx) {
    if (!pending_removal) return;
    PendingRemoval removal = std::move(*pending_removal);
    pending_removal.reset();
    // Something started meanwhile (a refresh the window asked for): the user asks again.
    if (notice.busy) return;
    if (!removal.keep) needs_repair.erase(removal.slug);  // those files go
    notice.start(text::kRemoving);
    workers.start([tx = tx, ctx = ctx, apps = folders.apps, counter = disk_counter_,
                   removal = std::move(removal)](std::stop_token stop) {
        // The store's rule for what stays, with the version the service announces now.
        auto removed = removal.keep ? net::remove_old_versions(apps, removal.slug, *removal.keep)
                                    : net::remove_product(apps, removal.slug);
        if (stop.stop_requested()) return;
        send_disk_use(tx, counter, apps, {removal.slug}, stop);
        if (!removed) {
            tx.send(msg::Error::from(std::move(removed.error())));
        } else {
            tx.send(msg::Done{removal.keep ? net::old_versions_outcome(*removed)
                                           : net::removal_outcome(*removed, removal.name)});
        }
        ctx->request_repaint();
    });
}

}  // namespace zel_launcher
