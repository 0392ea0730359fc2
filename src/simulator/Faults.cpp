/*
 * Turns fault settings written as name=value pairs into checked values, and decides by seeded
 * draws which fault a reply, an FTP transfer or a record frame shows. ParseFaultRule splits the
 * text and tests the pairs with ApplyFaults on a throwaway TFaults, so both accept the same names
 * and ranges. TFaultState guards the settings and the generator with one mutex. All its draws
 * advance the same generator, so a draw of one kind shifts the results of later draws of the
 * others.
 */
#include "simulator/Faults.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "core/Text.h"

namespace vantor::sim {

namespace {

// Counted in bytes, not characters: Chinese text at three bytes each fits 66 characters.
constexpr std::size_t kMaxRefuseMsgBytes = 200;

// The whole text must be a number, so "0.5x" fails. The range test is written as a negation so
// that "nan", which from_chars accepts, is refused too. `out` is written only on success.
bool Share(std::string_view name, std::string_view text, double& out, std::string& why) {
    double v = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(v >= 0 && v <= 1)) {
        why = std::string(name) + " 应为0到1之间的份额: " + std::string(text);
        return false;
    }
    out = v;
    return true;
}

}  // namespace

bool ApplyFaults(const TParams& fields, TFaults& faults, std::string& why) {
    // Works on a copy, so a bad field after several good ones leaves the caller's faults as they
    // were.
    TFaults f = faults;
    for (const auto& [name, value] : fields) {
        bool ok = true;
        if (name == "latency") {
            const auto ms = ParseDecimal<unsigned>(value, false);
            ok = ms && *ms <= kMaxLatencyMs;
            if (ok)
                f.latencyMs = *ms;
            else
                why = "latency 应为0到" + std::to_string(kMaxLatencyMs) + "之间的毫秒数: " + value;
        } else if (name == "http500") {
            ok = Share(name, value, f.http500, why);
        } else if (name == "cut") {
            ok = Share(name, value, f.cut, why);
        } else if (name == "notjson") {
            ok = Share(name, value, f.notJson, why);
        } else if (name == "ftp-stall") {
            ok = Share(name, value, f.ftpStall, why);
        } else if (name == "drop-push") {
            ok = Share(name, value, f.dropPush, why);
        } else if (name == "refuse") {
            // Only the first colon splits, so the message may hold colons itself. Without one,
            // find gives npos, substr takes the whole text as the share, and the present message
            // stays.
            const std::size_t colon = value.find(':');
            ok = Share(name, std::string_view(value).substr(0, colon), f.refuse, why);
            if (ok && colon != std::string::npos) {
                f.refuseMsg = value.substr(colon + 1);
                if (f.refuseMsg.empty()) {
                    why = "refuse 的提示不能为空(写作 份额:提示)";
                    ok = false;
                } else if (f.refuseMsg.size() > kMaxRefuseMsgBytes || !IsValidUtf8(f.refuseMsg)) {
                    why = "refuse 的提示应为不超过" + std::to_string(kMaxRefuseMsgBytes) + "字节的UTF-8文字";
                    ok = false;
                }
            }
        } else {
            why =
                "未知的故障: " + name + "(可用 latency、http500、cut、notjson、refuse、ftp-stall、drop-push)";
            ok = false;
        }
        if (!ok) return false;
    }
    // One reply shows one fault at most: shares of more than the whole cannot all hold.
    if (f.http500 + f.cut + f.notJson + f.refuse > 1 + 1e-9) {
        // Shares that `fields` does not name count with their present values: cut=0.5 on top of an
        // http500 of 0.6 makes 1.1 and is refused. The 1e-9 absorbs rounding in sums of decimals.
        why = "http500、cut、notjson、refuse 的份额之和不能超过1";
        return false;
    }
    faults = std::move(f);
    return true;
}

bool ParseFaultRule(std::string_view list, TFaultRule& rule, std::string& why) {
    TFaultRule r;
    for (const std::string_view piece : SplitOn(list, ',')) {
        // Lets an empty list or a trailing comma pass. As commas split first, a refusal message
        // given this way cannot contain one.
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        if (eq == 0 || eq == std::string_view::npos) {
            why = "故障应写作 名称=值: " + std::string(piece);
            return false;
        }
        const std::string name(piece.substr(0, eq)), value(piece.substr(eq + 1));
        if (name != "terminal") {
            r.fields.emplace_back(name, value);
            continue;
        }
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(value, ec);
        if (ec) {
            why = "terminal 应为终端的IP地址: " + value;
            return false;
        }
        // Stored in the library's own spelling, so different ways of writing one IPv6 address give
        // the same text. If terminal is given twice, the last one holds.
        r.terminal = address.to_string();
    }
    // Starts from the defaults, so the rule is checked by itself, not together with faults a
    // terminal already shows.
    TFaults scratch;
    if (!ApplyFaults(r.fields, scratch, why)) return false;
    rule = std::move(r);
    return true;
}

const char* FaultName(TReplyFault fault) {
    switch (fault) {
        case TReplyFault::None:
            return "none";
        case TReplyFault::Http500:
            return "http500";
        case TReplyFault::Cut:
            return "cut";
        case TReplyFault::NotJson:
            return "notjson";
        case TReplyFault::Refuse:
            return "refuse";
    }
    return "none";
}

Json FaultsJson(const TFaults& f) {
    return {{"latency", f.latencyMs},  {"http500", f.http500},   {"cut", f.cut},
            {"notjson", f.notJson},    {"refuse", f.refuse},     {"refuseMsg", f.refuseMsg},
            {"ftp-stall", f.ftpStall}, {"drop-push", f.dropPush}};
}

TFaults TFaultState::Get() const {
    std::lock_guard lk(mu_);
    return faults_;
}

void TFaultState::Set(TFaults faults) {
    std::lock_guard lk(mu_);
    faults_ = std::move(faults);
}

void TFaultState::Reseed(std::uint64_t seed) {
    std::lock_guard lk(mu_);
    random_.seed(seed);
}

double TFaultState::Uniform() {
    // Dropping 11 of 64 bits leaves 53, which a double holds exactly; the largest result is 1 -
    // 2^-53, so 1 is never reached.
    return static_cast<double>(random_() >> 11) * 0x1.0p-53;
}

bool TFaultState::Draw(double share) {
    if (share <= 0) return false;
    if (share >= 1) return true;
    return Uniform() < share;
}

TDrawnReply TFaultState::DrawReply(std::string_view path) {
    std::lock_guard lk(mu_);
    const TFaults& f = faults_;
    TDrawnReply drawn;
    const bool face = path.rfind("face/", 0) == 0;
    // With a latency of 200, a path beginning with "face/" waits 600 ms and others 200 ms.
    drawn.latency = std::chrono::milliseconds(std::uint64_t(f.latencyMs) * (face ? kFaceLatencyFactor : 1));
    if (f.http500 + f.cut + f.notJson + f.refuse <= 0) return drawn;
    // One draw against the shares laid end to end, so that each holds as given.
    double u = Uniform();
    // With http500 0.2 and cut 0.1, a draw of 0.25 is past the first share; less 0.2 it is 0.05,
    // which falls within cut. A draw of 0.3 or more passes both and, with the other shares 0,
    // leaves the reply without a fault.
    for (const auto& [share, fault] :
         {std::pair{f.http500, TReplyFault::Http500}, std::pair{f.cut, TReplyFault::Cut},
          std::pair{f.notJson, TReplyFault::NotJson}, std::pair{f.refuse, TReplyFault::Refuse}}) {
        if (u < share) {
            drawn.fault = fault;
            break;
        }
        u -= share;
    }
    if (drawn.fault == TReplyFault::Refuse) drawn.refuseMsg = f.refuseMsg;
    return drawn;
}

// Locks here because Draw takes no lock itself and may advance the generator.
bool TFaultState::DrawFtpStall() {
    std::lock_guard lk(mu_);
    return Draw(faults_.ftpStall);
}

bool TFaultState::DrawDropPush() {
    std::lock_guard lk(mu_);
    return Draw(faults_.dropPush);
}

}  // namespace vantor::sim
