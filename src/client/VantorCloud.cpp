// The cloud half of TVantor: credentials, the common cloud exchange, and every device, person and photo
// operation as that exchange with its row of the cloud operations (client/CloudEndpoints.h).
#include <chrono>

#include "client/Vantor.h"
#include "core/Codec.h"

using namespace vantor;

namespace vantor {

// Fractions of a second are dropped: one day and 10.9 seconds after the epoch gives "86410". As
// the wall clock is read as UTC, a machine eight hours ahead of UTC gives a number 28800 above the
// true Unix time.
std::string CloudTimestamp(TDateTime t) {
    // local_time counts from 1970-01-01 00:00:00 on the wall clock: exactly "local time read as UTC".
    return std::to_string(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
}

// Joins the parts so that version v1, application abc and path auth give the root followed by
// v1/abc/auth. The root must already end with a slash, and the path is appended unencoded, so the
// caller has to escape whatever it fills into it.
std::string CloudUrl(std::string_view root, std::string_view versionNo, std::string_view appId,
                     std::string_view path) {
    std::string url(root);
    ((((url += QueryEncode(versionNo)) += '/') += QueryEncode(appId)) += '/') += path;
    return url;
}

// Puts versionNo, appId and token ahead of the operation's own fields. The first two therefore
// travel twice, in the URL that CloudUrl builds and among the fields. The form is the caller's
// working list, handed on to AssembleRequest.
TRequestParts CloudRequest(THttpVerb verb, std::string url, std::string_view versionNo,
                           std::string_view appId, std::string_view token, const TFields& fields,
                           TFieldList& form) {
    const std::pair<std::string_view, std::string_view> leading[] = {
        {"versionNo", versionNo}, {"appId", appId}, {"token", token}};
    return AssembleRequest(verb, std::move(url), leading, fields, form);
}

// The sign is the MD5 of key, timestamp and secret joined without separators: key k, timestamp 100
// and secret s are hashed as k100s. The secret itself is not a field of the form.
void SetAuthFields(TFieldList& form, std::string_view appKey, std::string_view appSecret, TDateTime now) {
    // Made once and used twice, because the timestamp sent and the one inside the sign must be the
    // same text.
    const std::string timestamp = CloudTimestamp(now);
    // The list passed in may still hold the fields of an earlier request, which would otherwise be
    // sent along.
    form.Clear();
    form.Set("appKey", appKey);
    form.Set("timestamp", timestamp);
    form.Set("sign", Md5Hex(std::string(appKey) + timestamp + std::string(appSecret)));
}

// The root must end with a slash. The key is encoded so that a character such as & in it cannot
// start another query parameter.
std::string DeviceAuthUrl(std::string_view authRoot, std::string_view deviceKey) {
    return std::string(authRoot) + "deviceauth?deviceKey=" + QueryEncode(deviceKey);
}

}  // namespace vantor

namespace {

// The texts token shows before abandoning.
constexpr const char* kNoAppId = "您尚未设置人脸平台APP_ID，请到软件[系统管理]-[系统设置]中设定。";
constexpr const char* kAppIdRejected = "APP_ID不正确或未启用！";
// This text and kAuthFailed are openings to which token appends rltMsg; the two above are shown as
// they stand.
constexpr const char* kAppAuthFailed = "APP_ID认证时发生错误： ";
constexpr const char* kAuthFailed = "鉴权失败： ";

// Says whether a failed request drops the connection. Failed means no usable JSON object came
// back; a reply whose result is not 1 is a refusal and does not count, nor does an empty reply.
enum class TOnFailure { Close, Keep };

// One request to either remote party and the reply envelope. `onSuccess` reads the payload of a reply
// whose `result` is 1; `msg` lands in rltMsg afterwards in every parsed case.
template <typename OnSuccess>
bool RoundTrip(TVantor& v, THttpVerb verb, const std::string& url, const std::string& body,
               TOnFailure onFailure, bool closeAfter, OnSuccess&& onSuccess) {
    // Cleared first, so that no text of an earlier request can pass for this one's. An empty reply
    // relies on it: it returns false with rltMsg empty.
    v.rltMsg.clear();
    v.Response.clear();

    std::optional<TExchangeRecord> record = v.ExchangeRecord();  // reported with what the reply says
    TJsonReply got = RequestJson(*v.IdHTTP, verb, url, body, v.Response, record ? &*record : nullptr);
    std::string error;
    bool ok = false;
    // Assumed failed until a branch proves otherwise, so the error branches need only supply their
    // text.
    bool failed = true;
    switch (got.end) {
        case TJsonReply::TEnd::Transport:
            error = got.error;
            break;
        case TJsonReply::TEnd::NotJson:
            error = kNotJsonReply + got.error;
            break;
        case TJsonReply::TEnd::Empty:
            // No body is not treated as a failure: ok stays false, the event carries the ordinary
            // negative verdict, and the connection is dropped only if closeAfter asks for it.
            failed = false;
            break;
        case TJsonReply::TEnd::Parsed:
            // Valid JSON such as [1] has no result or msg to read, so it is handled like a failed
            // request, including the Keep or Close choice.
            if (!got.json.is_object()) {
                error = "返回内容不是JSON对象";
                break;
            }
            failed = false;
            ok = ReadInt(got.json, "result") == 1;
            // Runs before rltMsg is set, so a callback cannot read this reply's message there. It
            // must take what it needs from the JSON it is given.
            if (ok) onSuccess(got.json);
            v.rltMsg = ReadText(got.json, "msg");
            break;
    }
    if (failed) {
        v.rltMsg = error;
        v.Report(record, QString::fromStdString(error));
        // closeAfter drops the connection whatever the outcome, so Keep has an effect only when
        // closeAfter is false.
        if (onFailure == TOnFailure::Close || closeAfter) v.IdHTTP->Disconnect();
        return false;
    }
    v.Report(record, Verdict(ok));
    if (closeAfter) v.IdHTTP->Disconnect();
    return ok;
}

}  // namespace

// ---- credentials ----

bool TVantor::appauth(const std::string& AAppId) {
    // Uses the argument and leaves the member appId as it is; a caller who wants later requests to
    // use this id must assign appId as well.
    const std::string url = AuthUrlRoot + "appauth?appId=" + QueryEncode(AAppId);
    // The key pair is replaced only when result is 1, so a failed or refused request leaves the
    // earlier pair in place.
    return RoundTrip(*this, THttpVerb::Get, url, {}, TOnFailure::Close, false, [this](const Json& reply) {
        // The server spells these in lower case, unlike the field names.
        appKey = ReadText(reply, "appkey");
        appSecret = ReadText(reply, "appsecret");
    });
}

// Signs with appKey and appSecret as they stand, so appauth must have filled them or the caller
// must have assigned them. On success the token lands in tokenCode, where token finds it;
// otherwise tokenCode keeps its value.
bool TVantor::auth(const std::string& AVersionNo, const std::string& AAppId) {
    const std::string url = CloudUrl(UrlRoot, AVersionNo, AAppId, "auth");
    // Data is shared with the other requests of this client, so whatever they left in it is
    // replaced here.
    SetAuthFields(Data, appKey, appSecret, NowLocal());
    // A refused token request leaves the connection to the cloud open.
    return RoundTrip(*this, THttpVerb::Post, url, FormBody(Data), TOnFailure::Keep, false,
                     [this](const Json& reply) { tokenCode = ReadText(reply, "data"); });
}

// Works through the missing pieces in order: the application id, then the key pair, which needs
// the id, then the token, which needs the pair. A tokenCode already held skips auth, and with the
// pair held too no request is made at all.
std::string TVantor::token() {
    // Shows the text and then throws, so the code after a call to it runs only when the check
    // before it passed.
    const auto abandon = [this](const std::string& text) {
        if (OnCloudMessage) OnCloudMessage(text);
        throw EAbort(text);
    };
    if (appId.empty()) abandon(kNoAppId);
    // One missing half is enough to fetch both again, since the sign needs the two together.
    if (appKey.empty() || appSecret.empty()) {
        // A message of exactly "fail" gets the fixed text about the application id. Any other,
        // such as "timeout", is appended to the general opening, and after an empty reply that
        // opening stands alone.
        if (!appauth(appId))
            abandon(rltMsg == "fail" ? std::string(kAppIdRejected) : kAppAuthFailed + rltMsg);
    }
    if (tokenCode.empty()) {
        if (!auth(versionNo, appId)) abandon(kAuthFailed + rltMsg);
    }
    return tokenCode;
}

// The empty callback discards any payload: the answer is the Boolean, with the server's msg in
// rltMsg. Neither the token nor the key pair is used.
bool TVantor::deviceauth(const std::string& deviceKey) {
    return RoundTrip(*this, THttpVerb::Get, DeviceAuthUrl(AuthUrlRoot, deviceKey), {}, TOnFailure::Close,
                     false, [](const Json&) {});
}

// ---- the common exchange ----

bool TVantor::CloudExchange(const TCloudEndpoint& endpoint, TFields args, std::string* out1,
                            std::string* out2) {
    // The path is filled from these selected fields, not from the raw arguments, so this has to
    // come before the URL is built.
    const TFields fields = EndpointFields(endpoint, std::move(args));
    std::string url = CloudUrl(UrlRoot, versionNo, appId, EndpointPath(endpoint, fields));
    // Before anything is assembled, so a first call that authenticates sends what every later call sends.
    const std::string tok = token();
    // Data is also the form that auth fills, so the operation's fields may go into it only once
    // token has returned.
    const TRequestParts request =
        CloudRequest(endpoint.verb, std::move(url), versionNo, appId, tok, fields, Data);

    // Capturing by reference works because RoundTrip calls the lambda before it returns, while the
    // locals and out-parameters still exist.
    return RoundTrip(*this, endpoint.verb, request.url, request.body, TOnFailure::Close, endpoint.closeAfter,
                     [&](const Json& reply) {
                         // A `data` of the wrong kind leaves the out-parameters as they were; the success
                         // stands.
                         const Json* data = Member(reply, "data");
                         switch (endpoint.payload) {
                             case TCloudPayload::None:
                                 break;
                             case TCloudPayload::JsonText:
                                 // A plain string or number as data is not written: with data
                                 // "abc", out1 keeps its text and the call still returns true.
                                 if (data && (data->is_object() || data->is_array()) && out1)
                                     *out1 = CompactJson(*data);
                                 break;
                             case TCloudPayload::GuidAndJson:
                                 // With data {"guid":"g1","name":"x"}, out1 gets g1 and out2 the
                                 // whole object as compact JSON, so the guid appears in both.
                                 if (!data || !data->is_object()) break;
                                 if (out1) *out1 = ReadText(*data, "guid");
                                 if (out2) *out2 = CompactJson(*data);
                                 break;
                             case TCloudPayload::Text:
                                 // Unlike the two cases above, this one accepts data without
                                 // testing its kind.
                                 if (data && out1) *out1 = ValueAsText(data);
                                 break;
                         }
                     });
}

// ---- devices ----

bool TVantor::CreateDevice(const std::string& deviceKey, const std::string& name, const std::string& tag) {
    // The text picks the operation's row, and the names in the braces must match that row's field
    // names. The same holds for the operations below; the C++ parameter names themselves play no
    // part.
    return CloudExchange(CloudEndpoint("CreateDevice"),
                         {{"deviceKey", deviceKey}, {"name", name}, {"tag", tag}});
}

bool TVantor::QueryDevice(const std::string& deviceKey, std::string& reData) {
    // A true result does not prove that reData was written, since the reply's data may be absent
    // or of another kind. A caller reusing a string should clear it first.
    return CloudExchange(CloudEndpoint("QueryDevice"), {{"deviceKey", deviceKey}}, &reData);
}

bool TVantor::UpdateDevice(const std::string& deviceKey, const std::string& name, const std::string& tag) {
    return CloudExchange(CloudEndpoint("UpdateDevice"),
                         {{"deviceKey", deviceKey}, {"name", name}, {"tag", tag}});
}

bool TVantor::EnableDevice(const std::string& deviceKey) {
    return CloudExchange(CloudEndpoint("EnableDevice"), {{"deviceKey", deviceKey}});
}

bool TVantor::DisableDevice(const std::string& deviceKey) {
    return CloudExchange(CloudEndpoint("DisableDevice"), {{"deviceKey", deviceKey}});
}

bool TVantor::bindingDevice(const std::string& deviceKey) {
    return CloudExchange(CloudEndpoint("bindingDevice"), {{"deviceKey", deviceKey}});
}

bool TVantor::disBindingDevice(const std::string& /*deviceKey*/) {
    // The cloud offers no unbinding request; doing nothing must not look like success.
    return false;
}

bool TVantor::DeleteDevice(const std::string& deviceKey) {
    return CloudExchange(CloudEndpoint("DeleteDevice"), {{"deviceKey", deviceKey}});
}

bool TVantor::SyncDevice(const std::string& deviceKey) {
    return CloudExchange(CloudEndpoint("SyncDevice"), {{"deviceKey", deviceKey}});
}

// The persons are passed on as one text that is neither split nor checked here, so the caller must
// have joined them the way the cloud expects.
bool TVantor::DevRegPersons(const std::string& deviceKey, const std::string& personGuids) {
    return CloudExchange(CloudEndpoint("DevRegPersons"),
                         {{"deviceKey", deviceKey}, {"personGuids", personGuids}});
}

bool TVantor::DevDelPersons(const std::string& deviceKey, const std::string& personGuids) {
    return CloudExchange(CloudEndpoint("DevDelPersons"),
                         {{"deviceKey", deviceKey}, {"personGuids", personGuids}});
}

bool TVantor::GetDevSetting(const std::string& deviceKey, std::string& reData) {
    return CloudExchange(CloudEndpoint("GetDevSetting"), {{"deviceKey", deviceKey}}, &reData);
}

// The numeric settings are sent as decimal text, so a type of 0 becomes "0", which is not empty
// and does not drop out the way a blank content text does.
bool TVantor::SetDevSetting(const std::string& deviceKey, std::uint16_t ttsModType,
                            const std::string& ttsModContent, std::uint16_t displayModType,
                            const std::string& displayModContent, std::uint16_t comModType,
                            const std::string& comModContent, std::uint16_t recDisModType,
                            std::uint16_t /*previewModType*/, std::uint16_t /*recScore*/) {
    // Empty content texts drop out with every other empty form field.
    return CloudExchange(CloudEndpoint("SetDevSetting"), {{"deviceKey", deviceKey},
                                                          {"ttsModType", std::to_string(ttsModType)},
                                                          {"ttsModContent", ttsModContent},
                                                          {"displayModType", std::to_string(displayModType)},
                                                          {"displayModContent", displayModContent},
                                                          {"comModType", std::to_string(comModType)},
                                                          {"comModContent", comModContent},
                                                          {"recDisModType", std::to_string(recDisModType)}});
}

// Here the person goes under guid, while the registration calls further down name the same thing
// personGuid. deviceKeys is one text joined by the caller.
bool TVantor::PersonDevices(const std::string& guid, const std::string& deviceKeys) {
    return CloudExchange(CloudEndpoint("PersonDevices"), {{"guid", guid}, {"deviceKeys", deviceKeys}});
}

bool TVantor::DelPersonDevices(const std::string& guid, const std::string& deviceKeys) {
    return CloudExchange(CloudEndpoint("DelPersonDevices"), {{"guid", guid}, {"deviceKeys", deviceKeys}});
}

// ---- persons and photos ----

bool TVantor::CreatePerson(const std::string& name, const std::string& idNo, const std::string& phone,
                           std::string& guid, std::string& reData) {
    // The order of the two targets matters: for a GuidAndJson row the first takes the guid and the
    // second the whole object.
    return CloudExchange(CloudEndpoint("CreatePerson"), {{"name", name}, {"idNo", idNo}, {"phone", phone}},
                         &guid, &reData);
}

bool TVantor::DeletePerson(const std::string& guid) {
    return CloudExchange(CloudEndpoint("DeletePerson"), {{"guid", guid}});
}

bool TVantor::QueryPerson(const std::string& guid, std::string& reData) {
    return CloudExchange(CloudEndpoint("QueryPerson"), {{"guid", guid}}, &reData);
}

bool TVantor::CreatePhoto(const std::string& userGuid, const std::string& img, std::uint8_t imgType,
                          std::string& imgGuid, std::string& reData) {
    // The person is sent as guid here. The image type is widened from its 8-bit type to a plain
    // number, so 1 is sent as the digit "1".
    return CloudExchange(CloudEndpoint("CreatePhoto"),
                         {{"guid", userGuid}, {"img", img}, {"type", std::to_string(unsigned{imgType})}},
                         &imgGuid, &reData);
}

bool TVantor::DeletePhoto(const std::string& userGuid, const std::string& photoGuid) {
    // guid means the photo here and personGuid its owner, the reverse of CreatePhoto and
    // QueryPhoto, where guid is the person. Exchanging the two would still compile, as both are
    // strings.
    return CloudExchange(CloudEndpoint("DeletePhoto"), {{"guid", photoGuid}, {"personGuid", userGuid}});
}

bool TVantor::QueryPhoto(const std::string& userGuid, std::string& reData) {
    return CloudExchange(CloudEndpoint("QueryPhoto"), {{"guid", userGuid}}, &reData);
}

bool TVantor::PhotoState(const std::string& userGuid, const std::string& photoGuid, std::string& reData) {
    // Uses the same naming as DeletePhoto: guid is the photo, personGuid the person.
    return CloudExchange(CloudEndpoint("PhotoState"), {{"personGuid", userGuid}, {"guid", photoGuid}},
                         &reData);
}

bool TVantor::RegisterationState(const std::string& userGuid, const std::string& deviceKey,
                                 std::string& TaskId) {
    // TaskId is an output here and keeps its earlier text when the call fails, whereas
    // Registeration takes its taskId as input.
    return CloudExchange(CloudEndpoint("RegisterationState"),
                         {{"deviceKey", deviceKey}, {"personGuid", userGuid}}, &TaskId);
}

bool TVantor::Registeration(const std::string& userGuid, const std::string& deviceKey,
                            const std::string& taskId) {
    // Passes no out-parameters, so a payload in the reply is not handed back; its raw text can
    // still be read from Response until the next request.
    return CloudExchange(CloudEndpoint("Registeration"),
                         {{"deviceKey", deviceKey}, {"personGuid", userGuid}, {"taskId", taskId}});
}
