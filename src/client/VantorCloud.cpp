// The cloud half of TVantor: credentials, the common cloud exchange, and every device, person and photo
// operation as one row of it.
#include <cassert>
#include <chrono>
#include <span>

#include "client/Vantor.h"
#include "core/Codec.h"

using namespace vantor;

namespace vantor {

std::string CloudTimestamp(TDateTime t) {
    // local_time counts from 1970-01-01 00:00:00 on the wall clock: exactly "local time read as UTC".
    return std::to_string(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

std::string CloudUrl(std::string_view root, std::string_view versionNo, std::string_view appId,
                     std::string_view path) {
    std::string url(root);
    ((((url += QueryEncode(versionNo)) += '/') += QueryEncode(appId)) += '/') += path;
    return url;
}

TRequestParts CloudRequest(THttpVerb verb, std::string url, std::string_view versionNo,
                           std::string_view appId, std::string_view token, const TFields& fields,
                           TFieldList& form) {
    const std::pair<std::string_view, std::string_view> leading[] = {
        {"versionNo", versionNo}, {"appId", appId}, {"token", token}};
    return AssembleRequest(verb, std::move(url), leading, fields, form);
}

void SetAuthFields(TFieldList& form, std::string_view appKey, std::string_view appSecret, TDateTime now) {
    const std::string timestamp = CloudTimestamp(now);
    form.Clear();
    form.Set("appKey", appKey);
    form.Set("timestamp", timestamp);
    form.Set("sign", Md5Hex(std::string(appKey) + timestamp + std::string(appSecret)));
}

std::string DeviceAuthUrl(std::string_view authRoot, std::string_view deviceKey) {
    return std::string(authRoot) + "deviceauth?deviceKey=" + QueryEncode(deviceKey);
}

std::string FillPath(std::string_view path, std::span<const std::string_view> values) {
    std::string out;
    auto next = values.begin();
    size_t pos = 0;
    for (;;) {
        const size_t open = path.find('{', pos);
        if (open == std::string_view::npos) break;
        const size_t close = path.find('}', open);
        assert(close != std::string_view::npos && next != values.end());
        out.append(path.substr(pos, open - pos));
        out += QueryEncode(*next++);
        pos = close + 1;
    }
    assert(next == values.end());
    out.append(path.substr(pos));
    return out;
}

}  // namespace vantor

namespace {

// The texts token shows before abandoning.
constexpr const char* kNoAppId = "您尚未设置人脸平台APP_ID，请到软件[系统管理]-[系统设置]中设定。";
constexpr const char* kAppIdRejected = "APP_ID不正确或未启用！";
constexpr const char* kAppAuthFailed = "APP_ID认证时发生错误： ";
constexpr const char* kAuthFailed = "鉴权失败： ";

enum class TOnFailure { Close, Keep };

// One request to either remote party and the reply envelope. `onSuccess` reads the payload of a reply
// whose `result` is 1; `msg` lands in rltMsg afterwards in every parsed case.
template <typename OnSuccess>
bool RoundTrip(TVantor& v, THttpVerb verb, const std::string& url, const std::string& body,
               TOnFailure onFailure, bool closeAfter, OnSuccess&& onSuccess) {
    v.rltMsg.clear();
    v.Response.clear();

    std::optional<TExchangeRecord> record = v.ExchangeRecord();  // reported with what the reply says
    TJsonReply got = RequestJson(*v.IdHTTP, verb, url, body, v.Response, record ? &*record : nullptr);
    std::string error;
    bool ok = false;
    bool failed = true;
    switch (got.end) {
        case TJsonReply::TEnd::Transport:
            error = got.error;
            break;
        case TJsonReply::TEnd::NotJson:
            error = kNotJsonReply + got.error;
            break;
        case TJsonReply::TEnd::Empty:
            failed = false;
            break;
        case TJsonReply::TEnd::Parsed:
            if (!got.json.is_object()) {
                error = "返回内容不是JSON对象";
                break;
            }
            failed = false;
            ok = ReadInt(got.json, "result") == 1;
            if (ok) onSuccess(got.json);
            v.rltMsg = ReadText(got.json, "msg");
            break;
    }
    if (failed) {
        v.rltMsg = error;
        v.Report(record, QString::fromStdString(error));
        if (onFailure == TOnFailure::Close || closeAfter) v.IdHTTP->Disconnect();
        return false;
    }
    v.Report(record, Verdict(ok));
    if (closeAfter) v.IdHTTP->Disconnect();
    return ok;
}

// The operations, one row each.
constexpr TCloudRow kCreateDevice{THttpVerb::Post, "device"};
constexpr TCloudRow kQueryDevice{THttpVerb::Get, "device/{deviceKey}", TCloudPayload::JsonText};
constexpr TCloudRow kUpdateDevice{THttpVerb::Put, "device/{deviceKey}"};
constexpr TCloudRow kEnableDevice{THttpVerb::Post, "/device/enabling"};  // two slashes, as the cloud expects
constexpr TCloudRow kDisableDevice{THttpVerb::Post, "/device/disabling"};
constexpr TCloudRow kBindingDevice{THttpVerb::Post, "device/binding"};
constexpr TCloudRow kDeleteDevice{THttpVerb::Delete, "device/{deviceKey}"};
constexpr TCloudRow kSyncDevice{THttpVerb::Post, "device/synchronization"};
constexpr TCloudRow kDevRegPersons{THttpVerb::Post, "device/{deviceKey}/people", TCloudPayload::None, true};
constexpr TCloudRow kDevDelPersons{THttpVerb::Post, "device/{deviceKey}/people/delete"};
constexpr TCloudRow kGetDevSetting{THttpVerb::Get, "device/{deviceKey}/setting", TCloudPayload::JsonText};
constexpr TCloudRow kSetDevSetting{THttpVerb::Put, "device/{deviceKey}/setting"};
constexpr TCloudRow kPersonDevices{THttpVerb::Post, "person/{guid}/devices"};
constexpr TCloudRow kDelPersonDevices{THttpVerb::Post, "person/{guid}/devices/delete"};

constexpr TCloudRow kCreatePerson{THttpVerb::Post, "person", TCloudPayload::GuidAndJson};
constexpr TCloudRow kQueryPerson{THttpVerb::Get, "person/{guid}", TCloudPayload::JsonText};
constexpr TCloudRow kDeletePerson{THttpVerb::Delete, "person/{guid}"};
constexpr TCloudRow kCreatePhoto{THttpVerb::Post, "person/{userGuid}/face", TCloudPayload::GuidAndJson};
constexpr TCloudRow kQueryPhoto{THttpVerb::Get, "person/{userGuid}/faces", TCloudPayload::JsonText};
constexpr TCloudRow kDeletePhoto{THttpVerb::Delete, "person/{userGuid}/face/{photoGuid}"};
constexpr TCloudRow kPhotoState{THttpVerb::Get, "person/{userGuid}/face/{photoGuid}/state",
                                TCloudPayload::JsonText};
constexpr TCloudRow kRegisterationState{
    THttpVerb::Post, "person/{userGuid}/device/{deviceKey}/registeration/state", TCloudPayload::Text};
constexpr TCloudRow kRegisteration{THttpVerb::Post, "person/{userGuid}/device/{deviceKey}/registeration"};

}  // namespace

// ---- credentials ----

bool TVantor::appauth(const std::string& AAppId) {
    const std::string url = AuthUrlRoot + "appauth?appId=" + QueryEncode(AAppId);
    return RoundTrip(*this, THttpVerb::Get, url, {}, TOnFailure::Close, false, [this](const Json& reply) {
        // The server spells these in lower case, unlike the field names.
        appKey = ReadText(reply, "appkey");
        appSecret = ReadText(reply, "appsecret");
    });
}

bool TVantor::auth(const std::string& AVersionNo, const std::string& AAppId) {
    const std::string url = CloudUrl(UrlRoot, AVersionNo, AAppId, "auth");
    SetAuthFields(Data, appKey, appSecret, NowLocal());
    // A refused token request leaves the connection to the cloud open.
    return RoundTrip(*this, THttpVerb::Post, url, FormBody(Data), TOnFailure::Keep, false,
                     [this](const Json& reply) { tokenCode = ReadText(reply, "data"); });
}

std::string TVantor::token() {
    const auto abandon = [this](const std::string& text) {
        if (OnCloudMessage) OnCloudMessage(text);
        throw EAbort(text);
    };
    if (appId.empty()) abandon(kNoAppId);
    if (appKey.empty() || appSecret.empty()) {
        if (!appauth(appId))
            abandon(rltMsg == "fail" ? std::string(kAppIdRejected) : kAppAuthFailed + rltMsg);
    }
    if (tokenCode.empty()) {
        if (!auth(versionNo, appId)) abandon(kAuthFailed + rltMsg);
    }
    return tokenCode;
}

bool TVantor::deviceauth(const std::string& deviceKey) {
    return RoundTrip(*this, THttpVerb::Get, DeviceAuthUrl(AuthUrlRoot, deviceKey), {}, TOnFailure::Close,
                     false, [](const Json&) {});
}

// ---- the common exchange ----

bool TVantor::CloudExchange(const TCloudRow& row, std::initializer_list<std::string_view> pathValues,
                            const TFields& fields, std::string* out1, std::string* out2) {
    std::string url = CloudUrl(UrlRoot, versionNo, appId,
                               FillPath(row.path, std::span(pathValues.begin(), pathValues.size())));
    // Before anything is assembled, so a first call that authenticates sends what every later call sends.
    const std::string tok = token();
    const TRequestParts request = CloudRequest(row.verb, std::move(url), versionNo, appId, tok, fields, Data);

    return RoundTrip(*this, row.verb, request.url, request.body, TOnFailure::Close, row.closeAfter,
                     [&](const Json& reply) {
                         // A `data` of the wrong kind leaves the out-parameters as they were; the success
                         // stands.
                         const Json* data = Member(reply, "data");
                         switch (row.payload) {
                             case TCloudPayload::None:
                                 break;
                             case TCloudPayload::JsonText:
                                 if (data && (data->is_object() || data->is_array()) && out1)
                                     *out1 = CompactJson(*data);
                                 break;
                             case TCloudPayload::GuidAndJson:
                                 if (!data || !data->is_object()) break;
                                 if (out1) *out1 = ReadText(*data, "guid");
                                 if (out2) *out2 = CompactJson(*data);
                                 break;
                             case TCloudPayload::Text:
                                 if (data && out1) *out1 = ValueAsText(data);
                                 break;
                         }
                     });
}

// ---- devices ----

bool TVantor::CreateDevice(const std::string& deviceKey, const std::string& name, const std::string& tag) {
    return CloudExchange(kCreateDevice, {}, {{"deviceKey", deviceKey}, {"name", name}, {"tag", tag}});
}

bool TVantor::QueryDevice(const std::string& deviceKey, std::string& reData) {
    return CloudExchange(kQueryDevice, {deviceKey}, {{"deviceKey", deviceKey}}, &reData);
}

bool TVantor::UpdateDevice(const std::string& deviceKey, const std::string& name, const std::string& tag) {
    return CloudExchange(kUpdateDevice, {deviceKey},
                         {{"deviceKey", deviceKey}, {"name", name}, {"tag", tag}});
}

bool TVantor::EnableDevice(const std::string& deviceKey) {
    return CloudExchange(kEnableDevice, {}, {{"deviceKey", deviceKey}});
}

bool TVantor::DisableDevice(const std::string& deviceKey) {
    return CloudExchange(kDisableDevice, {}, {{"deviceKey", deviceKey}});
}

bool TVantor::bindingDevice(const std::string& deviceKey) {
    return CloudExchange(kBindingDevice, {}, {{"deviceKey", deviceKey}});
}

bool TVantor::disBindingDevice(const std::string& /*deviceKey*/) {
    // The cloud offers no unbinding request; doing nothing must not look like success.
    return false;
}

bool TVantor::DeleteDevice(const std::string& deviceKey) {
    return CloudExchange(kDeleteDevice, {deviceKey}, {{"deviceKey", deviceKey}});
}

bool TVantor::SyncDevice(const std::string& deviceKey) {
    return CloudExchange(kSyncDevice, {}, {{"deviceKey", deviceKey}});
}

bool TVantor::DevRegPersons(const std::string& deviceKey, const std::string& personGuids) {
    return CloudExchange(kDevRegPersons, {deviceKey},
                         {{"deviceKey", deviceKey}, {"personGuids", personGuids}});
}

bool TVantor::DevDelPersons(const std::string& deviceKey, const std::string& personGuids) {
    return CloudExchange(kDevDelPersons, {deviceKey},
                         {{"deviceKey", deviceKey}, {"personGuids", personGuids}});
}

bool TVantor::GetDevSetting(const std::string& deviceKey, std::string& reData) {
    return CloudExchange(kGetDevSetting, {deviceKey}, {{"deviceKey", deviceKey}}, &reData);
}

bool TVantor::SetDevSetting(const std::string& deviceKey, std::uint16_t ttsModType,
                            const std::string& ttsModContent, std::uint16_t displayModType,
                            const std::string& displayModContent, std::uint16_t comModType,
                            const std::string& comModContent, std::uint16_t recDisModType,
                            std::uint16_t /*previewModType*/, std::uint16_t /*recScore*/) {
    // Empty content texts drop out with every other empty form field.
    return CloudExchange(kSetDevSetting, {deviceKey},
                         {{"deviceKey", deviceKey},
                          {"ttsModType", std::to_string(ttsModType)},
                          {"ttsModContent", ttsModContent},
                          {"displayModType", std::to_string(displayModType)},
                          {"displayModContent", displayModContent},
                          {"comModType", std::to_string(comModType)},
                          {"comModContent", comModContent},
                          {"recDisModType", std::to_string(recDisModType)}});
}

bool TVantor::PersonDevices(const std::string& guid, const std::string& deviceKeys) {
    return CloudExchange(kPersonDevices, {guid}, {{"guid", guid}, {"deviceKeys", deviceKeys}});
}

bool TVantor::DelPersonDevices(const std::string& guid, const std::string& deviceKeys) {
    return CloudExchange(kDelPersonDevices, {guid}, {{"guid", guid}, {"deviceKeys", deviceKeys}});
}

// ---- persons and photos ----

bool TVantor::CreatePerson(const std::string& name, const std::string& idNo, const std::string& phone,
                           std::string& guid, std::string& reData) {
    return CloudExchange(kCreatePerson, {}, {{"name", name}, {"idNo", idNo}, {"phone", phone}}, &guid,
                         &reData);
}

bool TVantor::DeletePerson(const std::string& guid) {
    return CloudExchange(kDeletePerson, {guid}, {{"guid", guid}});
}

bool TVantor::QueryPerson(const std::string& guid, std::string& reData) {
    return CloudExchange(kQueryPerson, {guid}, {{"guid", guid}}, &reData);
}

bool TVantor::CreatePhoto(const std::string& userGuid, const std::string& img, std::uint8_t imgType,
                          std::string& imgGuid, std::string& reData) {
    return CloudExchange(kCreatePhoto, {userGuid},
                         {{"guid", userGuid}, {"img", img}, {"type", std::to_string(unsigned{imgType})}},
                         &imgGuid, &reData);
}

bool TVantor::DeletePhoto(const std::string& userGuid, const std::string& photoGuid) {
    return CloudExchange(kDeletePhoto, {userGuid, photoGuid},
                         {{"guid", photoGuid}, {"personGuid", userGuid}});
}

bool TVantor::QueryPhoto(const std::string& userGuid, std::string& reData) {
    return CloudExchange(kQueryPhoto, {userGuid}, {{"guid", userGuid}}, &reData);
}

bool TVantor::PhotoState(const std::string& userGuid, const std::string& photoGuid, std::string& reData) {
    return CloudExchange(kPhotoState, {userGuid, photoGuid}, {{"personGuid", userGuid}, {"guid", photoGuid}},
                         &reData);
}

bool TVantor::RegisterationState(const std::string& userGuid, const std::string& deviceKey,
                                 std::string& TaskId) {
    return CloudExchange(kRegisterationState, {userGuid, deviceKey},
                         {{"deviceKey", deviceKey}, {"personGuid", userGuid}}, &TaskId);
}

bool TVantor::Registeration(const std::string& userGuid, const std::string& deviceKey,
                            const std::string& taskId) {
    return CloudExchange(kRegisteration, {userGuid, deviceKey},
                         {{"deviceKey", deviceKey}, {"personGuid", userGuid}, {"taskId", taskId}});
}
