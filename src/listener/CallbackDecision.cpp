#include "listener/CallbackDecision.h"

#include <cstdint>
#include <utility>

#include "core/Text.h"
#include "listener/RequestTarget.h"

namespace vantor {

namespace {

constexpr std::string_view kAttendanceReply = R"({"result":1,"success":true})";

// A callback's `time` as a date-time, or nothing when it is not a whole number of milliseconds that lands
// in the years 1 to 9999.
std::optional<TDateTime> CallbackTime(const TCallbackParams& params) {
    const auto ms = ParseDecimal<std::int64_t>(params.Value("time"));
    if (!ms || !ShowableUnixMs(*ms)) return std::nullopt;
    return UnixMsToDateTime(*ms);
}

// The request's document: the target without its query, %XX escapes decoded, lower-cased.
std::string DocumentPath(std::string_view target) {
    return AsciiLower(DecodePercent(target.substr(0, target.find('?')), false));
}

// Without the handler's header values: refused, or the handler gave up on what it was sent.
TCallbackDecision Plain(unsigned status) {
    TCallbackDecision d;
    d.reply.status = status;
    return d;
}

TCallbackDecision Completed(unsigned status) {
    TCallbackDecision d;
    d.reply.status = status;
    d.reply.completed = true;
    return d;
}

// The callback's `time` as shown, or, when it does not read, the time it was received (on the same clock
// as a terminal's times) marked as such: the callback is kept and printed all the same.
std::string ShownTime(const TCallbackParams& params, std::chrono::system_clock::time_point received,
                      const TShowTimeText& showTime) {
    if (const auto time = CallbackTime(params)) return showTime(*time);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(received.time_since_epoch()).count();
    return showTime(UnixMsToDateTime(ms)) + "（接收时间）";
}

// The heartbeat's and the registration's line, or nothing when a count it shows does not read.
std::optional<std::string> HeartbeatLine(const TCallbackParams& params, const std::string& shown) {
    const std::string deviceKey = params.Value("deviceKey");
    const std::string ip = params.Value("ip");
    const auto personCount = ParseDecimal<std::int32_t>(params.Value("personCount"));
    if (!personCount) return std::nullopt;
    const auto faceCount = ParseDecimal<std::int32_t>(params.Value("faceCount"));
    if (!faceCount) return std::nullopt;
    return "心跳：" + shown + " " + ip + " " + deviceKey + " " + std::to_string(*personCount) + " " +
           std::to_string(*faceCount);
}

std::string RegistrationLine(const TCallbackParams& params, const std::string& shown) {
    const std::string deviceKey = params.Value("deviceKey");
    const std::string personGuid = params.Value("personId");
    return "注册回调：" + shown + " " + params.Value("ip") + " " + deviceKey + " " + personGuid + " " +
           params.Value("faceId") + " " + params.Value("imgPath") + " " + params.Value("featureKey");
}

}  // namespace

TCallbackDecision DecideCallback(const TCallbackRequest& request, std::size_t maxParams,
                                 const TShowTimeText& showTime) {
    const std::optional<std::string> origin = OriginForm(request.target);
    const std::string_view target = origin ? std::string_view(*origin) : request.target;
    TCallbackParams params;
    if (!ReadRequestParams(request.contentType, request.body, target, maxParams, params)) return Plain(413);
    const std::string_view method = request.method;
    if (method != "GET" && method != "HEAD" && method != "POST") return Plain(200);
    if (!origin) return Completed(404);

    std::string path = DocumentPath(*origin);
    std::optional<std::string> line;
    // A callback whose `time` does not read keeps the described plain reply, but it is printed and kept
    // with the time it was received rather than lost.
    const bool timed = CallbackTime(params).has_value();
    TCallbackDecision d = timed ? Completed(200) : Plain(200);
    if (path == "/attendance") {
        line = params.Text();
        d.afterPrint = true;
        if (timed) {
            d.reply.contentType = "text/html; charset=ISO-8859-1";
            d.reply.body = kAttendanceReply;
        }
    } else if (path == "/heartbeat") {
        line = HeartbeatLine(params, ShownTime(params, request.received, showTime));
    } else if (path == "/imgreg") {
        line = RegistrationLine(params, ShownTime(params, request.received, showTime));
    } else {
        return Completed(404);
    }
    if (!line) return Plain(200);
    d.entry = TCallbackEntry{std::move(*line), request.received, std::string(request.peer), std::move(path),
                             std::move(params)};
    return d;
}

}  // namespace vantor
