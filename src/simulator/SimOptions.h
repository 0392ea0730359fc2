#pragma once
// What a run of simulated terminals is told (addresses, ports, timers, callback retries, limits and faults),
// and the events it keeps when a callback is not delivered.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Ports.h"
#include "simulator/Faults.h"
#include "simulator/Terminal.h"

namespace vantor::sim {

inline constexpr double kDefaultHeartbeatSeconds = 30;

struct TSimOptions {
    std::string address = "127.0.0.1";  // the first terminal; the others follow on consecutive addresses
    std::size_t count = 1;
    std::string password = "12345678";  // the window's sample password
    double recognizeEverySeconds = 0;   // 0: recognitions only on demand
    // 0: heartbeats only on demand. Unset: what the state file kept for each terminal, else
    // kDefaultHeartbeatSeconds; set, it is every terminal's.
    std::optional<double> heartbeatEverySeconds;
    unsigned short pushPort = 0;  // 0: no record-push server
    std::string stateFile;        // loaded at start, saved at stop and on demand
    bool seed = false;            // sample records on a terminal that starts empty
    unsigned short httpPort = kTerminalHttpPort;
    unsigned short ftpPort = kTerminalFtpPort;
    // Passive FTP data ports, on each terminal's own address; below the usual range of outgoing ports.
    unsigned short passivePortFirst = 30000, passivePortLast = 30099;
    unsigned threads = 2;
    std::chrono::milliseconds restartTime{3000};  // "重启设备" refuses connections this long
    // Pauses before the second, third, ... attempt of a callback; after the last the event is kept.
    std::vector<std::chrono::milliseconds> retryPauses{
        std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};
    std::chrono::milliseconds callbackTimeout{5000};  // connect, send and answer of one attempt
    std::size_t maxCallbacksInFlight = 20000;         // beyond: kept at once, never queued
    std::size_t keptEventsLimit = 10000;              // the newest kept events are held for inspection
    TTerminalLimits limits;
    // Applied in this order at start; /sim/faults changes a terminal's faults later.
    std::vector<TFaultRule> faults;
    std::uint64_t faultSeed = 1;  // terminal N (from 0) draws its shares from faultSeed + N
    // One line per request served and per event sent; empty: silent.
    std::function<void(const std::string& line)> log;
};

// An event whose callback was not delivered, kept for inspection.
struct TKeptEvent {
    std::string address, summary, url, reason;
};

}  // namespace vantor::sim
