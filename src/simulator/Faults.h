#pragma once
// Faults a simulated terminal shows on request, so that whoever integrates with the terminals sees how their
// side copes: slow replies, replies that are HTTP 500, cut off, not JSON or a refusal, FTP transfers that
// stall and record links that drop. Shares are drawn from a seeded generator: the same seed and the same
// requests in the same order show the same faults.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <string_view>

#include "core/JsonText.h"
#include "simulator/Terminal.h"

namespace vantor::sim {

struct TFaults {
    unsigned latencyMs = 0;  // before each reply of a command; face commands wait kFaceLatencyFactor times
    // Shares of the replies to commands, together at most 1. A 500, a text that is not JSON and a refusal
    // answer in the terminal's place: the command is not carried out. A cut reply is the terminal's own,
    // carried out, and the connection closes halfway through its body.
    double http500 = 0, cut = 0, notJson = 0, refuse = 0;
    std::string refuseMsg = "设备忙";
    double ftpStall = 0;  // of FTP transfers: the data connection opens and nothing is sent on it
    double dropPush = 0;  // of this terminal's record frames: the record links are closed instead

    bool operator==(const TFaults&) const = default;
};

inline constexpr unsigned kFaceLatencyFactor = 3;  // a face's feature takes a terminal longer than the rest
inline constexpr unsigned kMaxLatencyMs = 600000;

// Sets the faults that `fields` name and leaves the others: latency (ms), http500, cut, notjson,
// refuse ("SHARE" or "SHARE:MSG"), ftp-stall and drop-push (shares from 0 to 1). False with the reason, in
// Chinese as the terminal's own replies read, for an unknown name or a value out of range; `faults` is then
// unchanged.
bool ApplyFaults(const TParams& fields, TFaults& faults, std::string& why);

// Faults given at start for the terminal at `terminal` (empty: every terminal), as name=value pairs.
struct TFaultRule {
    std::string terminal;
    TParams fields;
};

// "latency=200,http500=0.2,refuse=0.1:设备忙", with "terminal=ADDRESS" among them for one terminal only, into
// a rule. False with the reason for a piece that is no name=value pair, an address that is none, or what
// ApplyFaults refuses.
bool ParseFaultRule(std::string_view list, TFaultRule& rule, std::string& why);

// The faults under the names ApplyFaults takes.
Json FaultsJson(const TFaults& faults);

enum class TReplyFault { None, Http500, Cut, NotJson, Refuse };
const char* FaultName(TReplyFault fault);  // as ApplyFaults names it

// What one reply to a command shows.
struct TDrawnReply {
    TReplyFault fault = TReplyFault::None;
    std::chrono::milliseconds latency{0};
    std::string refuseMsg;
};

// One terminal's faults and the generator their shares are drawn from. Any thread.
class TFaultState {
public:
    explicit TFaultState(std::uint64_t seed) : random_(seed) {}

    TFaults Get() const;
    void Set(TFaults faults);
    void Reseed(std::uint64_t seed);

    // For one reply to the command at `path`: the fault it shows (one draw) and how long it waits.
    TDrawnReply DrawReply(std::string_view path);
    bool DrawFtpStall();
    bool DrawDropPush();

private:
    bool Draw(double share);  // with mu_ held; a share of 0 or 1 draws nothing
    double Uniform();         // [0, 1), the same on every standard library

    mutable std::mutex mu_;
    TFaults faults_;
    std::mt19937_64 random_;
};

}  // namespace vantor::sim
