#pragma once
// The simulated terminals: one or more TTerminal, each with its HTTP interface (port 8090) and FTP service
// (port 8010) on an address of its own, timers for recognitions and heartbeats, callbacks posted to the
// addresses the console sets, and an optional record-push server for the TCP link.
//
// Everything runs on one io_context served by a small fixed pool of threads: a session object per
// connection, a timer per terminal and event kind, no thread per terminal or per connection.
//
// Besides the terminal's own paths, each HTTP port answers a few paths for scripts (no password):
//   POST /sim/recognize[?personId=ID][&stranger=1][&card=1]   a recognition now (random person by default)
//   POST /sim/heartbeat                                       a heartbeat now
//   POST /sim/save                                            write the --state file now
//   GET  /sim/stats                                           counters as JSON
//   GET  /sim/faults                                          the terminal's faults as JSON (Faults.h)
//   POST /sim/faults?http500=0.2&latency=100[&seed=N]         set them; what is not named is off
// They answer in Chinese, as the terminal's own paths do.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Ports.h"
#include "simulator/SimOptions.h"
#include "simulator/Terminal.h"

namespace vantor::sim {

struct TSimStats {
    std::uint64_t requests = 0;      // HTTP requests answered, control paths included
    std::uint64_t ftpTransfers = 0;  // RETR and LIST completed
    std::uint64_t offered = 0;       // callbacks with an address, handed to delivery
    std::uint64_t delivered = 0;     // answered with a 2xx status
    std::uint64_t kept = 0;          // given up after the retries (or at stop), held and counted
    std::uint64_t inFlight = 0;
    std::uint64_t noAddress = 0;  // events without a callback address: recorded, not posted
    std::uint64_t heartbeatsOffered = 0;
    std::uint64_t heartbeatsDelivered = 0;
    std::uint64_t pushFrames = 0;  // record frames written to linked consoles
    std::size_t pushClients = 0;
};

// A kept event: what could not be delivered.
class TSimulator {
public:
    explicit TSimulator(TSimOptions options);
    ~TSimulator();  // stops
    TSimulator(const TSimulator&) = delete;
    TSimulator& operator=(const TSimulator&) = delete;

    // Loads the state file, binds every port and starts the timers. False with a readable reason (and
    // nothing left running) when a port cannot be bound or the state file cannot be read.
    bool Start(std::string& error);
    // Closes every port and connection, abandons callbacks in flight (they count as kept), saves the state
    // file and returns once every thread of the pool has ended. Never waits on a peer.
    void Stop();
    bool Running() const;

    std::size_t Count() const;
    TTerminal& Terminal(std::size_t index);
    unsigned short PushPort() const;  // the bound push port, 0 when off

    bool Recognize(std::size_t index, const std::string& personId, bool stranger, bool card,
                   std::string& error);
    void Heartbeat(std::size_t index);
    bool SaveState(std::string& error);
    TSimStats Stats() const;
    std::vector<TKeptEvent> Kept() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// `count` consecutive IPv4 addresses from `first`. False with `error` for a bad address or a range that runs
// past 255.255.255.255.
bool ConsecutiveAddresses(const std::string& first, std::size_t count, std::vector<std::string>& out,
                          std::string& error);

}  // namespace vantor::sim
