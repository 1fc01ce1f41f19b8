#pragma once
// The HTTP routes of the dev service and the faults it can be told to show.

#include <httplib.h>

#include <atomic>

#include "catalogue.hpp"

namespace zel_devservice {

// Misbehaviour switched on from the command line, for the launcher's failure paths.
struct Faults {
    bool digest = false;    // announce a wrong sha256 for every build
    int status = 0;         // answer every download with this status instead of the build
    bool truncate = false;  // announce the full length, send half the build, then close
    bool stall = false;     // send the download's headers, then nothing until the client leaves
    int delay_ms = 0;       // wait this long before answering any request
    int drop = 0;           // the first this many download answers break off half-way
    bool rebuild = false;   // every download answer after the first comes from a changed build
    // The first bad_ranges answers to a range request are wrong in this way (see RangeFault).
    enum class RangeFault {
        none,
        short_body,
        long_body,
        no_etag,
        other_etag,
        other_total,
        elsewhere,
        no_range
    };
    RangeFault range = RangeFault::none;
    int bad_ranges = 1;
};

// How downloads are served when nothing is wrong.
struct Serving {
    bool ranges = true;  // honour "Range: bytes=N-" (and N-M), guarded by If-Range
    bool etag = true;    // send an ETag; Last-Modified is always sent
    long rate_kib = 0;   // send at most this many KiB a second; 0: as fast as possible
};

struct Options {
    Faults faults;
    Serving serving;
    bool quiet = false;  // no request log on standard error
};

// Adds every route to server. catalogue and stopping must outlive it; stopping ends waits
// (delays, stalls) early when the service shuts down.
void install_routes(httplib::Server& server, const Catalogue& catalogue, const Options& options,
                    const std::atomic<bool>& stopping);

}  // namespace zel_devservice
