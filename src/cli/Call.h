#pragma once
// One command against one terminal: the outcome as the window would print it, the terminal's whole reply,
// the exit code it stands for and the time it took.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "core/JsonText.h"

namespace vantor::cli {

// Exit codes of vantorctl.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;    // the terminal answered and said no
constexpr int kExitTransport = 2;  // no usable answer: connection, time-out, HTTP status, unreadable reply
constexpr int kExitUsage = 64;     // the command line cannot be used
constexpr int kExitInterrupted = 130;

struct TCallResult {
    std::string command;
    TTarget target;
    bool ok = false;
    int exit = kExitTransport;
    std::string printed;  // what the window's log shows for this outcome
    Json reply;           // the terminal's whole reply; null when there was none
    std::string error;    // empty on success
    std::string reData;   // the command's data out-parameter
    std::int64_t durationMs = 0;
    bool dryRun = false;
    std::vector<std::string> requests;  // a dry run's requests as they would leave, secrets masked
};

// Points `v` at the target: its host and ports, its password, the read time-out.
void Bind(TVantor& v, const TTarget& target);

// Runs the command on its own client; with `dryRun` the requests are built and kept, nothing is sent, and
// the call counts as a success.
TCallResult RunCall(const TCommandDef& def, const TArgs& args, const TTarget& target, bool dryRun = false);

// What a successful call shows in plain output: the reply's `data` when it has some, else its `msg`, else
// nothing; a text as it is, any other JSON value on one line (control characters escaped). A call without a
// reply (the FTP download) shows its data, the file it wrote.
std::string DataText(const TCallResult& r);

// The line a failed call writes to stderr after "vantorctl: ": for a refusal "refused: " and the reply's
// `msg` (the whole reply as one-line JSON when it has none), for anything else the failure text.
std::string FailureText(const TCallResult& r);

// A dry run's requests, each followed by an empty line.
void PrintRequests(const TCallResult& r, std::FILE* out);

// {"command","target","name"?, "ok","exit","reply","error","duration"}: one line of --json output; a dry run
// adds "dryRun" and "requests".
Json CallJson(const TCallResult& r);

}  // namespace vantor::cli
