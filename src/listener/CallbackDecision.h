#pragma once
// What the listener answers to one request and what it prints, decided without any I/O: the session reads
// the request within its bounds, calls DecideCallback and carries out what comes back (hands the entry to the
// printing thread, writes the reply at once or once the entry is printed).
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/TimeConv.h"
#include "listener/CallbackParams.h"

namespace vantor {

// The regional display text of a callback's `time`.
using TShowTimeText = std::function<std::string(TDateTime)>;

// One callback the listener prints: its log line and what it came from.
struct TCallbackEntry {
    std::string line;
    std::chrono::system_clock::time_point received;  // when the request was read whole
    std::string peer;                                // the connection's remote "address:port"
    std::string path;                                // lower case, without the query
    TCallbackParams params;
};

// A request read whole, as the session hands it over. The views need to live only for the call.
struct TCallbackRequest {
    std::string_view method;       // as sent: "GET", "POST", ...
    std::string_view target;       // as sent: path and query, or an absolute URL
    std::string_view contentType;  // the Content-Type header; empty when there is none
    std::string_view body;
    std::string_view peer;  // the connection's remote "address:port"
    std::chrono::system_clock::time_point received;
};

// A reply's status, Content-Type (none when empty) and body. A completed reply went through the whole
// handling and carries its header values (Server "IIS/6.0", no caching); any other carries the listener's own
// server name only.
struct TCallbackReply {
    unsigned status = 200;
    std::string contentType;
    std::string body;
    bool completed = false;
};

struct TCallbackDecision {
    TCallbackReply reply;                 // at once, or once `entry` is printed when `afterPrint`
    std::optional<TCallbackEntry> entry;  // the log line, when there is one
    // A recognition event is answered only once its line is in the log; heartbeats and registrations at
    // once, their line follows.
    bool afterPrint = false;
    TCallbackReply unprinted;  // instead of `reply` when an awaited print will not happen: 200 with nothing
};

// The three callbacks (/attendance, /heartbeat, /imgreg, in any letter case and %XX escaped, as a path or
// inside an absolute URL) and 404 for every other path and a target that is neither; 200 with nothing for a
// method other than GET, HEAD and POST; a callback whose `time` does not read (or is missing) gets the plain
// 200 but is printed, its time shown as the time it was received followed by "（接收时间）"; a heartbeat
// whose counts do not read gets the plain 200 and prints nothing. Parameters come from a form body, then the
// query; more than `maxParams` of them: 413.
TCallbackDecision DecideCallback(const TCallbackRequest& request, std::size_t maxParams,
                                 const TShowTimeText& showTime);

}  // namespace vantor
