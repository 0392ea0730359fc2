// The cloud page's clicks: each request button's cloud operation and sample values, the page's own exchange
// and reply summary, authentication and the device-authentication question.
#include "cloudpage/CloudPage.h"

#include <QDateTime>

#include <array>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "client/CloudAuth.h"
#include "client/CloudEndpoints.h"
#include "client/HttpClient.h"
#include "cloudpage/CloudPageFiles.h"
#include "core/Codec.h"
#include "core/Fields.h"
#include "core/JsonText.h"
#include "core/Text.h"
#include "core/TimeConv.h"

namespace vantor::cloudpage {

namespace {

constexpr std::array<TCloudButtonInfo, 25> kButtons{{
    {TCloudButton::BitBtn1, "BitBtn1", "鉴权"},
    {TCloudButton::Button1, "Button1", "Corvel设备认证"},
    {TCloudButton::BitBtn2, "BitBtn2", "设备创建"},
    {TCloudButton::BitBtn3, "BitBtn3", "设备删除"},
    {TCloudButton::BitBtn4, "BitBtn4", "设备绑定"},
    {TCloudButton::BitBtn11, "BitBtn11", "设备启用"},
    {TCloudButton::BitBtn24, "BitBtn24", "设备禁用"},
    {TCloudButton::BitBtn12, "BitBtn12", "设备查询"},
    {TCloudButton::BitBtn15, "BitBtn15", "设备同步"},
    {TCloudButton::BitBtn27, "BitBtn27", "设备授权人员"},
    {TCloudButton::BitBtn28, "BitBtn28", "查询设备配置"},
    {TCloudButton::Button2, "Button2", "修改设备配置"},
    {TCloudButton::BitBtn5, "BitBtn5", "人员录入"},
    {TCloudButton::BitBtn6, "BitBtn6", "人员删除"},
    {TCloudButton::BitBtn7, "BitBtn7", "人员查询"},
    {TCloudButton::BitBtn16, "BitBtn16", "人员设备受权"},
    {TCloudButton::BitBtn17, "BitBtn17", "人员设备销权"},
    {TCloudButton::BitBtn25, "BitBtn25", "人员授权设备查询"},
    {TCloudButton::BitBtn8, "BitBtn8", "照片注册"},
    {TCloudButton::BitBtn9, "BitBtn9", "照片删除"},
    {TCloudButton::BitBtn10, "BitBtn10", "照片查询"},
    {TCloudButton::BitBtn18, "BitBtn18", "照片状态查询"},
    {TCloudButton::BitBtn13, "BitBtn13", "开启注册模式"},
    {TCloudButton::BitBtn14, "BitBtn14", "拍照注册"},
    {TCloudButton::BitBtn19, "BitBtn19", "调整照片大小"},
}};

// One cloud request of the page: its operation, and the page's values for the operation's fields, by name.
// The values are fixed samples, percent-encoded in the path all the same.
struct TPageRequest {
    std::string_view endpoint;  // the operation's name in CloudEndpoints()
    TFields args;
    bool keepsTaskId = false;  // on result 1, `data` becomes the window's taskId
};

std::string S(std::string_view v) {
    return std::string(v);
}

// The request buttons. "照片注册" gets its picture added by the caller.
std::optional<TPageRequest> RequestFor(TCloudButton id, const TPageInputs& in) {
    switch (id) {
        case TCloudButton::BitBtn2:
            return TPageRequest{"CreateDevice",
                                {{"deviceKey", S(kD1)}, {"name", S(kDeviceName)}, {"tag", S(kDeviceTag)}}};
        case TCloudButton::BitBtn3:
            return TPageRequest{"DeleteDevice", {{"deviceKey", S(kD1)}}};
        case TCloudButton::BitBtn4:
            return TPageRequest{"bindingDevice", {{"deviceKey", S(kD1)}}};
        case TCloudButton::BitBtn11:
            return TPageRequest{"EnableDevice", {{"deviceKey", S(kD1)}}};
        case TCloudButton::BitBtn24:
            return TPageRequest{"DisableDevice", {{"deviceKey", S(kD1)}}};
        case TCloudButton::BitBtn12:
            return TPageRequest{"QueryDevice", {{"deviceKey", S(kD2)}}};
        case TCloudButton::BitBtn15:
            return TPageRequest{"SyncDevice", {{"deviceKey", S(kD1)}}};
        case TCloudButton::BitBtn27:
            return TPageRequest{"DevPersons", {{"deviceKey", S(kD2)}}};
        case TCloudButton::BitBtn28:
            return TPageRequest{"GetDevSetting", {{"deviceKey", S(kD3)}}};
        case TCloudButton::Button2:
            // Of the three content texts only the voice one is sent.
            return TPageRequest{"SetDevSetting",
                                {{"deviceKey", S(kD1)},
                                 {"ttsModType", "100"},
                                 {"ttsModContent", "识别成功"},
                                 {"displayModType", "1"},
                                 {"comModType", "1"},
                                 {"recDisModType", "3"}}};
        case TCloudButton::BitBtn5:
            return TPageRequest{
                "CreatePerson",
                {{"name", S(kPersonName)}, {"idNo", S(kPersonIdNo)}, {"phone", S(kPersonPhone)}}};
        case TCloudButton::BitBtn6:
            return TPageRequest{"DeletePerson", {{"guid", S(kP5)}}};
        case TCloudButton::BitBtn7:
            return TPageRequest{"QueryPerson", {{"guid", S(kP1)}}};
        case TCloudButton::BitBtn16:
            return TPageRequest{"PersonDevices", {{"guid", S(kP2)}, {"deviceKeys", S(kD2)}}};
        case TCloudButton::BitBtn17:
            return TPageRequest{"DelPersonDevices", {{"guid", S(kP3)}, {"deviceKeys", S(kD4)}}};
        case TCloudButton::BitBtn25:
            return TPageRequest{"QueryPeople", {{"length", "20"}, {"index", "0"}}};
        case TCloudButton::BitBtn8:
            return TPageRequest{"CreatePhoto", {{"guid", S(kP6)}, {"type", "1"}}};
        case TCloudButton::BitBtn9:
            return TPageRequest{"DeletePhoto", {{"guid", S(kF2)}, {"personGuid", S(kP1)}}};
        case TCloudButton::BitBtn10:
            return TPageRequest{"QueryPhoto", {{"guid", S(kP1)}}};
        case TCloudButton::BitBtn18:
            return TPageRequest{"PhotoState", {{"personGuid", S(kP4)}, {"guid", S(kF1)}}};
        case TCloudButton::BitBtn13:
            return TPageRequest{"RegisterationState", {{"deviceKey", S(kD3)}, {"personGuid", S(kP1)}}, true};
        case TCloudButton::BitBtn14:
            return TPageRequest{"Registeration",
                                {{"deviceKey", S(kD3)}, {"personGuid", S(kP1)}, {"taskId", in.taskId}}};
        case TCloudButton::BitBtn1:
        case TCloudButton::Button1:
        case TCloudButton::BitBtn19:
            break;
    }
    return std::nullopt;
}

std::string AppUrl(const TCloudPageSettings& settings, const TPageInputs& in, std::string_view tail) {
    return CloudUrl(settings.cloudRoot, in.Edit1, in.Edit2, tail);
}

bool Succeeded(const Json& reply) {
    return ReadInt(reply, "result") == 1;
}

// The client a click sends through and, when the click is observed, where its events go under which name.
struct TClickLine {
    THttpClient& client;
    const TActivityHook* observer = nullptr;
    QString caption;
    int events = 0;  // how many were reported so far
};

// One request. The parsed reply, or nothing when the exchange failed, the body was empty or it was not
// JSON at all: all of which the page passes over in silence. JSON that is no object still gets its
// summary, every member reading as absent.
std::optional<Json> Exchange(TClickLine& line, THttpVerb verb, const std::string& url,
                             const std::string& body) {
    std::optional<TExchangeRecord> record;
    if (line.observer) record.emplace();
    // The observer hears "失败" for a reply the page does not count as a success.
    const auto report = [&](const QString& outcome) {
        if (!record) return;
        ++line.events;
        (*line.observer)(std::move(*record).Finish(TActivityKind::Exchange, line.caption, outcome));
    };
    std::string response;
    TJsonReply got = RequestJson(line.client, verb, url, body, response, record ? &*record : nullptr);
    if (got.end == TJsonReply::TEnd::Transport) {
        report(QString::fromStdString(got.error));
        return std::nullopt;
    }
    if (got.end != TJsonReply::TEnd::Parsed) {
        report(Verdict(false));
        return std::nullopt;
    }
    report(Verdict(Succeeded(got.json)));
    return std::move(got.json);
}

// One '*' per character of the text.
std::string Masked(std::string_view text) {
    return std::string(Utf8Chars(text), '*');
}

void Summarise(const Json& reply, bool maskData, std::vector<std::string>& lines) {
    if (Succeeded(reply)) {
        lines.push_back("result:成功");
        const std::string data = ReadText(reply, "data");
        lines.push_back("data:" + (maskData ? Masked(data) : data));
    } else {
        lines.push_back("result:失败");
    }
    lines.push_back("msg:" + ReadText(reply, "msg"));
    lines.push_back("code:" + ReadText(reply, "code"));
}

// "鉴权": key and secret come from the boxes, never fetched; nothing but the three fields is sent.
void Authenticate(const TPageInputs& in, const TCloudPageSettings& settings, TClickLine& line,
                  TClickResult& r) {
    TFieldList form;
    SetAuthFields(form, in.Edit3, in.Edit4, NowLocal());
    const auto reply = Exchange(line, THttpVerb::Post, AppUrl(settings, in, "auth"), FormBody(form));
    if (!reply) return;
    Summarise(*reply, true, r.memoLines);
    if (Succeeded(*reply)) r.token = ReadText(*reply, "data");
}

// "Corvel设备认证": another server, no version, application id or token; the answer is a message box.
void DeviceAuth(const TCloudPageSettings& settings, TClickLine& line, TClickResult& r) {
    const auto reply = Exchange(line, THttpVerb::Get, DeviceAuthUrl(settings.deviceAuthRoot, kD2), {});
    if (!reply) return;
    r.message = Succeeded(*reply) ? "设备认证成功" : "设备认证失败";
}

// `fields` in wire order (EndpointFields), then whatever the page adds after them.
void SendRequest(const TCloudEndpoint& endpoint, const TFields& fields, bool keepsTaskId,
                 const TPageInputs& in, const TCloudPageSettings& settings, TClickLine& line,
                 TClickResult& r) {
    // The token the page holds, as it is: before "鉴权" a query says "&token=" and a form has no token field.
    TFieldList form;
    const TRequestParts request =
        CloudRequest(endpoint.verb, AppUrl(settings, in, EndpointPath(endpoint, fields)), in.Edit1, in.Edit2,
                     in.token, fields, form);
    const auto reply = Exchange(line, endpoint.verb, request.url, request.body);
    if (!reply) return;
    Summarise(*reply, false, r.memoLines);
    if (keepsTaskId && Succeeded(*reply)) r.taskId = ReadText(*reply, "data");
}

TClickResult ClickOn(TCloudButton id, const TPageInputs& in, const TCloudPageSettings& settings,
                     TClickLine& line) {
    THttpClient& client = line.client;
    // The page sets no time-outs of its own: the system's connect time-out and a read without limit.
    // The runner aborts a click that still waits when the window goes away.
    client.ConnectTimeout = 0;
    client.ReadTimeout = std::numeric_limits<int>::max();

    TClickResult r;
    switch (id) {
        case TCloudButton::BitBtn1:
            Authenticate(in, settings, line, r);
            return r;
        case TCloudButton::Button1:
            DeviceAuth(settings, line, r);
            return r;
        case TCloudButton::BitBtn19:
            ResizeToPhoto2(r.error);
            return r;
        default:
            break;
    }
    auto request = RequestFor(id, in);
    if (!request) throw std::invalid_argument("not a cloud page button");
    const TCloudEndpoint& endpoint = CloudEndpoint(request->endpoint);
    TFields fields = EndpointFields(endpoint, std::move(request->args));
    if (id == TCloudButton::BitBtn8) {
        // A missing picture stops the click before anything is sent. The page sends it last, after the type.
        std::string bytes;
        if (!ReadPhoto2(bytes, r.error)) return r;
        fields.emplace_back("img", Base64Wrapped(bytes));
    }
    SendRequest(endpoint, fields, request->keepsTaskId, in, settings, line, r);
    return r;
}

}  // namespace

std::span<const TCloudButtonInfo> CloudButtons() {
    return kButtons;
}

bool CopiesAppFields(TCloudButton id) {
    return id != TCloudButton::Button1 && id != TCloudButton::BitBtn19;
}

TClickResult Click(TCloudButton id, const TPageInputs& in, const TCloudPageSettings& settings,
                   THttpClient& client) {
    TClickLine line{client, nullptr, {}, 0};
    return ClickOn(id, in, settings, line);
}

TClickResult Click(TCloudButton id, const TPageInputs& in, const TCloudPageSettings& settings,
                   THttpClient& client, const TActivityHook& observer) {
    if (!observer) return Click(id, in, settings, client);
    TClickLine line{client, &observer, {}, 0};
    for (const TCloudButtonInfo& b : kButtons)
        if (b.id == id) line.caption = QString::fromUtf8(b.caption);
    const TActivityClock clock;
    // A click that sent nothing still shows: its own time and how it ended.
    const auto finish = [&](const std::string& error) {
        if (line.events == 0)
            observer(clock.Event(TActivityKind::Click, line.caption, {}, OutcomeText(error.empty(), error)));
    };
    try {
        TClickResult r = ClickOn(id, in, settings, line);
        finish(r.error);
        return r;
    } catch (const std::exception& e) {
        finish(e.what());
        throw;
    }
}

TClickResult Click(TCloudButton id, const TPageInputs& in, const TCloudPageSettings& settings) {
    THttpClient client;
    return Click(id, in, settings, client);
}

}  // namespace vantor::cloudpage
