#pragma once
// The notice box of the current screen: a text, whether it reports a failure, and whether a
// worker is busy. Every change of it goes through one of these operations.

#include <optional>
#include <string>
#include <utility>

#include "main/progress.hpp"

namespace zel_launcher {

struct Notice {
    std::string status;
    bool status_is_error = false;
    bool busy = false;
    // How far the step named by `status` has come; every other change of the notice ends it.
    std::optional<ProgressReading> meter;

    // The running worker's latest reading; one that arrives after the worker ended is stale.
    void advance(const ProgressReading& reading) {
        if (busy) meter = reading;
    }

    // A worker starts, with its text when it has one, in the neutral colours.
    void start(std::optional<std::string> text) {
        meter.reset();
        if (text) status = std::move(*text);
        status_is_error = false;
        busy = true;
        keep_failure_ = false;
    }
    // A worker starts beside the failure on show, which its result does not wipe: the user
    // must still learn why the launch did not happen.
    void start_keeping_failure() {
        meter.reset();
        busy = true;
        keep_failure_ = true;
    }
    // A worker's progress, or its last word.
    void progress(std::string text) {
        meter.reset();
        status = std::move(text);
        status_is_error = false;
        keep_failure_ = false;
    }
    void finish(std::string text) {
        progress(std::move(text));
        busy = false;
    }
    void fail(std::string text) {
        meter.reset();
        status = std::move(text);
        status_is_error = true;
        busy = false;
        keep_failure_ = false;
    }
    // A refresh has delivered: its text goes, unless it runs beside a kept failure.
    void settle() {
        meter.reset();
        busy = false;
        if (!std::exchange(keep_failure_, false)) status.clear();
    }
    // A refresh could not reach the service: its failure shows, unless the refresh runs beside
    // a kept failure, which then stays (the user must still learn why the launch failed).
    void fail_unless_kept(std::string text) {
        if (keep_failure_) {
            settle();
        } else {
            fail(std::move(text));
        }
    }
    // Input the screen cannot act on; a running worker stays busy.
    void complain(std::string text) {
        meter.reset();
        status = std::move(text);
        status_is_error = true;
    }
    // A word for the user that is no failure and ends nothing.
    void inform(std::string text) {
        meter.reset();
        status = std::move(text);
        status_is_error = false;
        busy = false;
        keep_failure_ = false;
    }
    // Nothing to show; a running worker stays busy.
    void clear() {
        meter.reset();
        status.clear();
        status_is_error = false;
        keep_failure_ = false;
    }
    bool shows_failure() const { return status_is_error && !status.empty(); }

  private:
    bool keep_failure_ = false;
};

}  // namespace zel_launcher
