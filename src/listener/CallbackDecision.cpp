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

// The heartbeat's and the registration's line, or nothing when a value it shows does not read.
std::optional<std::string> HeartbeatLine(const TCallbackParams& params, const TShowTimeText& showTime) {
    const std::string deviceKey = params.Value("deviceKey");
    const auto time = CallbackTime(params);
    if (!time) return std::nullopt;
    const std::string shown = showTime(*time);
    const std::string ip = params.Value("ip");
    const auto personCount = ParseDecimal<std::int32_t>(params.Value("personCount"));
    if (!personCount) return std::nullopt;
    const auto faceCount = ParseDecimal<std::int32_t>(params.Value("faceCount"));
    if (!faceCount) return std::nullopt;
    return "心跳：" + shown + " " + ip + " " + deviceKey + " " + std::to_string(*personCount) + " " +
           std::to_string(*faceCount);
}

std::optional<std::string> RegistrationLine(const TCallbackParams& params, const TShowTimeText& showTime) {
    const std::string deviceKey = params.Value("deviceKey");
    const std::string personGuid = params.Value("personId");
    const auto time = CallbackTime(params);
    if (!time) return std::nullopt;
    const std::string shown = showTime(*time);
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
    TCallbackDecision d = Completed(200);
    if (path == "/attendance") {
        if (!CallbackTime(params)) return Plain(200);
        line = params.Text();
        d.afterPrint = true;
        d.reply.contentType = "text/html; charset=ISO-8859-1";
        d.reply.body = kAttendanceReply;
    } else if (path == "/heartbeat") {
        line = HeartbeatLine(params, showTime);
    } else if (path == "/imgreg") {
        line = RegistrationLine(params, showTime);
    } else {
        return Completed(404);
    }
    if (!line) return Plain(200);
    d.entry = TCallbackEntry{std::move(*line), request.received, std::string(request.peer), std::move(path),
                             std::move(params)};
    return d;
}

}  // namespace vantor
