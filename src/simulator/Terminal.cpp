/*
 * Models one terminal in memory: its persons, faces, records and settings, the commands that
 * change them, the events it raises and the file tree its FTP service shows. A command enters
 * through Handle, which finds the handler by path, checks the verb, locks mu_, checks the password
 * and the required fields, and then runs the handler under that lock. What a handler wants done
 * outside the terminal it leaves in TEffects, while Recognize and Heartbeat hand a TEvent to their
 * caller. Pictures are held by shared pointers to constant strings, so a file node can keep one
 * after its face or record is gone. SaveState and LoadState carry the lasting part to JSON and
 * back.
 */
#include "simulator/Terminal.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <set>

#include "client/Catalog.h"
#include "core/Codec.h"
#include "core/Text.h"
#include "core/TimeConv.h"
#include "simulator/Pictures.h"
#include "simulator/Url.h"

namespace vantor::sim {

namespace {

// Stands in for the person id in a record and its event when no registered person was recognised.
constexpr const char* kStranger = "stranger";

TReply Ok(Json data, const std::string& msg = "ok") {
    return JsonReply(true, msg, std::move(data));
}

// A refusal is normally an HTTP 200 whose body says success false and result 0. Another status is
// passed only where HTTP itself should show the failure, as Handle does with 404 for an unknown
// path.
TReply Refuse(const std::string& msg, int status = 200) {
    return JsonReply(false, msg, "", status);
}

TReply NoPerson(const std::string& personId) {
    return Refuse("人员不存在: " + personId);
}

TReply Missing(std::string_view field) {
    return Refuse("缺少参数" + std::string(field));
}

// Ids become file names on the FTP service: letters, digits, "_" and "-" only.
bool ValidId(std::string_view id) {
    // "-1" passes this test, since both of its characters are allowed. PersonWrite therefore
    // refuses it separately, because the find and delete commands read it as "all persons".
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
               c == '-';
    });
}

// The terminal reads numbers strictly: no '+', at most 20 characters.
template <class Int>
std::optional<Int> Whole(std::string_view s) {
    // Twenty characters hold both extremes a 64-bit caller can need: 18446744073709551615 and
    // -9223372036854775808 are exactly that long.
    if (s.size() > 20) return std::nullopt;
    return ParseDecimal<Int>(s, false);
}

// The error_code overload reports a bad address as a value; the overload without it would throw
// out of the handler.
bool ValidIPv4(const std::string& s) {
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(s, ec);
    return !ec;
}

// Takes the pointer Param returns, so an absent field and a malformed one fail alike. On false,
// `out` may already hold a value that is not an object and must not be used.
bool ParseObject(const std::string* text, Json& out) {
    std::string error;
    return text && ParseJson(*text, out, error) && out.is_object();
}

// "hh:mm:ss" as seconds of the day. A blank stands for a digit not typed, as the console's time boxes
// send them (" 8:30:00" for a one-digit hour, "12:  :  " for a half-typed box).
std::optional<int> ParseClock(std::string_view s) {
    if (s.size() != 8 || s[2] != ':' || s[5] != ':') return std::nullopt;
    // Works on a copy, so callers that store the text keep its blanks. " 8:30:00" becomes
    // "08:30:00" and gives 8 * 3600 + 30 * 60 = 30600; "12:  :  " becomes "12:00:00" and gives
    // 43200.
    std::string digits(s);
    std::replace(digits.begin(), digits.end(), ' ', '0');
    const std::string_view d(digits);
    const auto h = Whole<int>(d.substr(0, 2)), m = Whole<int>(d.substr(3, 2)),
               sec = Whole<int>(d.substr(6, 2));
    if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 59) return std::nullopt;
    return *h * 3600 + *m * 60 + *sec;
}

// The ranges of a time-slot rule: pairs of clock times, empty pieces (an empty first slot) skipped. No
// range at all lifts the rule; a start after its end is a range over midnight.
std::optional<std::vector<std::pair<int, int>>> ParseSlots(std::string_view text) {
    // The result has two levels: nullopt means the text is malformed, an empty vector means it is
    // well formed but holds no range. Callers must tell the two apart.
    std::vector<int> times;
    for (const std::string_view piece : SplitOn(text, ',')) {
        if (piece.empty()) continue;
        const auto t = ParseClock(piece);
        if (!t) return std::nullopt;
        times.push_back(*t);
    }
    // Six times are three ranges, the most a rule may have. An odd count means a start without its
    // end.
    if (times.size() % 2 != 0 || times.size() > 6) return std::nullopt;
    std::vector<std::pair<int, int>> ranges;
    // "08:00:00,12:00:00,22:00:00,06:00:00" gives (28800, 43200) and (79200, 21600). The second
    // pair is left as it is for InSlot to read as a range over midnight.
    for (size_t i = 0; i < times.size(); i += 2) ranges.emplace_back(times[i], times[i + 1]);
    return ranges;
}

// Both ends belong to the slot. For (79200, 21600), 23:00:00 is 82800 and matches as at or after
// the start, 05:00:00 is 18000 and matches as at or before the end, and noon, 43200, matches
// neither. Equal ends admit that single second.
bool InSlot(std::pair<int, int> slot, int now) {
    const auto [from, to] = slot;
    return from <= to ? now >= from && now <= to : now >= from || now <= to;
}

// The directory name of a record on the FTP service, such as 20240501. RecordPath, Lookup and List
// must all take it from here, or a path sent in an event would not resolve.
std::string Day(std::int64_t ms) {
    const auto p = SplitDateTime(UnixMsToDateTime(ms));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", p.year, p.month, p.day);
    return buf;
}

std::string ShowTime(std::int64_t ms) {
    return FormatDateTime(UnixMsToDateTime(ms));
}

std::string Base64(const std::string& bytes) {
    return Base64Flat(bytes);
}

// Members of the recognition parameters and the JSON type each must have.
enum class TType { String, Integer, Boolean };
// Decides which names and types ConfigFault accepts, for setConfig and for the state file alike. A
// new default in FactorySettings.config needs an entry of the same type here: SaveState writes the
// whole config, and LoadState refuses a file with a name or type this table does not know.
const std::map<std::string, TType, std::less<>>& ConfigTypes() {
    static const std::map<std::string, TType, std::less<>> types = {
        {"companyName", TType::String},
        {"identifyDistance", TType::Integer},
        {"ttsMod", TType::Integer},
        {"serialPortMod", TType::Integer},
        {"showNameMod", TType::String},
        {"identifyScores", TType::Integer},
        {"saveIdentifyTime", TType::Integer},
        {"isReboot", TType::Boolean},
        {"ttsModType", TType::Integer},
        {"ttsModContent", TType::String},
        {"displayModType", TType::Integer},
        {"displayModContent", TType::String},
        {"comModType", TType::Integer},
        {"comModContent", TType::String},
        {"slogan", TType::String},
        {"intro", TType::String},
        {"recStrangerType", TType::Integer},
        {"recStrangerTimesThreshold", TType::String},
        {"ttsModStrangerType", TType::String},
        {"ttsModStrangerContent", TType::String},
        {"multiplayerDetection", TType::Integer},
        {"recRank", TType::Integer},
        {"wg", TType::String},
        {"delayTimeForCloseDoor", TType::Integer},
    };
    return types;
}

// The accepted members of the identify model, which FactorySettings also walks to fill in the
// defaults. As with the config table, a member that is stored but not listed here would make a
// saved state fail to load.
const char* const kIdentifyMembers[] = {
    "recModeFaceEnable",         "recModeCardEnable",       "recModeCardIntf",
    "recModeCardHardware",       "recModeCardFaceEnable",   "recModeCardFaceIntf",
    "recModeCardFaceHardware",   "recModeIdcardFaceEnable", "recModeIdcardFaceIntf",
    "recModeIdcardFaceHardware", "recCardFaceValue"};

// No conversion between types takes place: 80 is an integer, but 80.0 and "80" are not. Some
// settings that look numeric are declared as strings, so recStrangerTimesThreshold must come as
// "3" and not as 3.
bool HasType(const Json& v, TType t) {
    switch (t) {
        case TType::String:
            return v.is_string();
        case TType::Integer:
            return v.is_number_integer();
        case TType::Boolean:
            return v.is_boolean();
    }
    return false;
}

// Why setConfig refuses `config` (an object), or nothing.
std::optional<std::string> ConfigFault(const Json& config) {
    // Goes over the whole object before the caller applies any of it, so one bad member leaves
    // every setting as it was.
    const auto& types = ConfigTypes();
    for (const auto& [name, value] : config.items()) {
        const auto t = types.find(name);
        if (t == types.end()) return "config 中有未知参数: " + name;
        if (!HasType(value, t->second)) return "config." + name + " 类型错误";
    }
    // Must follow the loop above, which has proved the value an integer; get would throw on a
    // string. Both 0 and 100 are accepted.
    if (const Json* s = Member(config, "identifyScores");
        s && (s->get<std::int64_t>() < 0 || s->get<std::int64_t>() > 100))
        return "config.identifyScores 必须在0到100之间";
    return std::nullopt;
}

// Why setIdentifyModel refuses `model` (an object), or nothing.
std::optional<std::string> IdentifyModelFault(const Json& model) {
    for (const auto& [name, value] : model.items()) {
        if (std::find_if(std::begin(kIdentifyMembers), std::end(kIdentifyMembers),
                         [&](const char* m) { return name == m; }) == std::end(kIdentifyMembers))
            return "config 中有未知参数: " + name;
        // Only the type is checked, not the range: one rule serves the mode members and
        // recCardFaceValue, whose default is 70.
        if (!value.is_number_integer()) return "config." + name + " 必须是整数";
    }
    return std::nullopt;
}

// The device key: 16 upper-case hexadecimal digits made from the terminal's address.
std::string MakeDeviceKey(const std::string& address) {
    // Four fixed characters and the first twelve of the digest make the sixteen. The key depends
    // on the address alone, so it is the same in every run and the state file need not carry it.
    const std::string md5 = Md5Hex(address);
    return AsciiUpper("5A17" + md5.substr(0, 12));
}

}  // namespace

// Null means the field is absent; a field sent with no value gives a pointer to an empty string.
// With a repeated name the first one wins. The pointer goes into `params` and is good only as long
// as the request is.
const std::string* Param(const TParams& params, std::string_view name) {
    for (const auto& [k, v] : params)
        if (k == name) return &v;
    return nullptr;
}

std::string JsonReplyText(bool ok, const std::string& msg, Json data) {
    const Json j = {{"success", ok}, {"result", ok ? 1 : 0}, {"msg", msg}, {"data", std::move(data)}};
    // Messages and data can repeat text the client sent. The replace handler puts a substitute
    // character for invalid UTF-8, where the default handler would throw and leave the request
    // unanswered. Chinese text goes out as UTF-8, not as escapes.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TReply JsonReply(bool ok, const std::string& msg, Json data, int status) {
    return {status, JsonReplyText(ok, msg, std::move(data)), ok, msg, {}};
}

// HTTP requires a 405 answer to name the accepted methods in its Allow header, so the verb travels
// with the reply.
TReply MethodNotAllowed(const std::string& msg, std::string allow) {
    TReply r = JsonReply(false, msg, "", 405);
    r.allow = std::move(allow);
    return r;
}

std::optional<std::int64_t> ParseDateTimeMs(std::string_view s) {
    // Nineteen characters with fixed separators, so the pieces below can be cut by position.
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ') return std::nullopt;
    const auto y = Whole<int>(s.substr(0, 4));
    const auto mo = Whole<unsigned>(s.substr(5, 2)), d = Whole<unsigned>(s.substr(8, 2));
    // The time part follows ParseClock's rule for blanks: "2024-05-01  8:30:00" is read as
    // 08:30:00.
    const auto clock = ParseClock(s.substr(11));
    if (!y || !mo || !d || !clock || *y < 1970) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{*y}, std::chrono::month{*mo},
                                          std::chrono::day{*d}};
    // Catches days that are numbers but not dates, such as 2023-02-29 or month 13, before
    // MakeDateTime sees them.
    if (!ymd.ok()) return std::nullopt;
    // Splits the seconds of the day again: 30600 gives 30600 / 3600 = 8 hours, 30600 / 60 % 60 =
    // 30 minutes and 0 seconds.
    const TDateTime t = MakeDateTime(*y, *mo, *d, *clock / 3600, *clock / 60 % 60, *clock % 60);
    // Keeps the result from falling below zero milliseconds, which the year check alone does not
    // prove.
    if (t < UnixMsToDateTime(0)) return std::nullopt;
    return DateTimeToUnixMs(t);
}

// Members are initialised in the order the class declares them, so address_ and factoryPassword_
// must be declared before the members computed from them; the parameters themselves have been
// moved from by then. Seeding random_ from the address makes a terminal repeat its random choices
// from run to run.
TTerminal::TTerminal(std::string address, unsigned short httpPort, unsigned short ftpPort,
                     std::string password, TTerminalLimits limits)
    : address_(std::move(address)),
      httpPort_(httpPort),
      ftpPort_(ftpPort),
      factoryPassword_(std::move(password)),
      limits_(limits),
      deviceKey_(MakeDeviceKey(address_)),
      password_(factoryPassword_),
      random_(static_cast<unsigned>(std::hash<std::string>{}(address_))) {
    FactorySettings();
}

// Replaces all of settings_, callback addresses and clock offset included. The password and the
// heartbeat interval live outside it and are not touched. Takes no lock: the constructor needs
// none, and Reset already runs under Handle's.
void TTerminal::FactorySettings() {
    settings_ = TSettings{};
    settings_.config = {{"companyName", "模拟终端"},
                        {"identifyDistance", 0},
                        {"ttsMod", 1},
                        {"serialPortMod", 1},
                        {"showNameMod", "{name}"},
                        {"identifyScores", 80},
                        {"saveIdentifyTime", 0},
                        {"isReboot", true},
                        {"ttsModType", 2},
                        {"ttsModContent", "{name}"},
                        {"displayModType", 1},
                        {"displayModContent", "{name}"},
                        {"comModType", 1},
                        {"comModContent", "#WG{idcardNum}#"},
                        {"slogan", ""},
                        {"intro", ""},
                        {"recStrangerType", 1},
                        {"recStrangerTimesThreshold", "3"},
                        {"ttsModStrangerType", "1"},
                        {"ttsModStrangerContent", "注意陌生人"},
                        {"multiplayerDetection", 1},
                        {"recRank", 1},
                        {"wg", "#WG{idcardNum}#"},
                        {"delayTimeForCloseDoor", 500}};
    settings_.identifyModel = Json::object();
    // Every member gets 1 first, then the two exceptions are written over it; the order matters.
    for (const char* m : kIdentifyMembers) settings_.identifyModel[m] = 1;
    settings_.identifyModel["recModeFaceEnable"] = 2;
    settings_.identifyModel["recCardFaceValue"] = 70;
    settings_.netInfo = {
        {"isDHCPMod", 2}, {"ip", address_}, {"gateway", ""}, {"subnetMask", "255.0.0.0"}, {"DNS", ""}};
    settings_.wifi = Json::object();
}

// The table from path to verb, required fields and handler, built on the first call and only read
// afterwards. C++ initialises static locals once even when several threads arrive together, so
// Handle can use it before taking the lock.
const std::map<std::string, TTerminal::TCommand, std::less<>>& TTerminal::Commands() {
    // What this terminal does for each command of the catalog; the path, the verb and the fields are the
    // catalog's.
    static const std::map<std::string_view, THandler> handlers = {
        {"setPassword", &TTerminal::SetPassWord},
        {"setNetInfo", &TTerminal::SetNetInfo},
        {"setWifi", &TTerminal::SetWifi},
        {"SetTime", &TTerminal::SetTime},
        {"restartDevice", &TTerminal::RestartDevice},
        {"reset", &TTerminal::Reset},
        {"setConfig", &TTerminal::SetConfig},
        {"setIdentifyModel", &TTerminal::SetIdentifyModel},
        {"setScreenOrt", &TTerminal::SetScreenOrt},
        {"setScreenMode", &TTerminal::SetScreenMode},
        {"changeLogo", &TTerminal::ChangeLogo},
        {"setBigScreenInfo", &TTerminal::SetBigScreenInfo},
        {"setActScreenImg", &TTerminal::SetActScreenImg},
        {"setIdentifyCallBack", &TTerminal::SetIdentifyCallBack},
        {"setDeviceHeartBeat", &TTerminal::SetDeviceHeartBeat},
        {"setImgRegCallBack", &TTerminal::SetImgRegCallBack},
        {"openDoor", &TTerminal::OpenDoor},
        {"getDeviceKey", &TTerminal::GetDeviceKey},
        {"personCreate", &TTerminal::PersonCreate},
        {"createPerson", &TTerminal::PersonCreateOrUpdate},
        {"personUpdate", &TTerminal::PersonUpdate},
        {"deletePerson", &TTerminal::PersonDelete},
        {"findPerson", &TTerminal::PersonFind},
        {"faceCreate", &TTerminal::FaceCreate},
        {"createFace", &TTerminal::FaceCreateOrUpdate},
        {"faceUpdate", &TTerminal::FaceUpdate},
        {"deleteFace", &TTerminal::FaceDelete},
        {"findFace", &TTerminal::FaceFind},
        {"ClearFace", &TTerminal::FaceDeletePerson},
        {"takeimgFace", &TTerminal::FaceTakeImg},
        {"icCardRegist", &TTerminal::IcCardRegist},
        {"createPasstime", &TTerminal::CreatePasstime},
        {"deletePasstime", &TTerminal::DeletePasstime},
        {"createPermissions", &TTerminal::PermissionsCreate},
        {"deletePermissions", &TTerminal::PermissionsDelete},
        {"findRecords", &TTerminal::FindRecords},
        {"findICRecords", &TTerminal::FindICRecords},
        {"deleteRecords", &TTerminal::DeleteRecords},
        {"deleteRecordsByUnixTime", &TTerminal::DeleteRecordsByUnixTime},
    };
    // Every field a command's row names is required ("缺少参数…" before the handler runs) except these,
    // which the handler checks itself.
    static const std::map<std::string_view, std::vector<std::string_view>> optional = {
        {"setNetInfo", {"ip", "gateway", "subnetMask", "DNS"}},  // as isDHCPMod says
        {"setBigScreenInfo", {"info"}},                          // none clears it
        {"faceCreate", {"isEasyWay"}},
        {"createFace", {"isEasyWay"}},
        {"faceUpdate", {"isEasyWay"}},
    };
    static const std::map<std::string, TCommand, std::less<>> commands = [] {
        std::map<std::string, TCommand, std::less<>> byPath;
        for (const TLanCommand& c : LanCommands()) {
            const auto h = handlers.find(c.name);
            // A catalog command without a handler gets no entry, and Handle answers it with 404. A
            // misspelt name in the handler table ends the same way, without any error at start.
            if (h == handlers.end()) continue;
            TCommand command{c.row.verb == THttpVerb::Get ? "GET" : "POST", h->second, {}};
            const auto o = optional.find(c.name);
            // `skip` is a reference, either to the empty list or to the command's own, so nothing
            // is copied.
            const std::vector<std::string_view> none, &skip = o == optional.end() ? none : o->second;
            for (const TCommandParam& p : c.params) {
                // A field the catalog names twice is required once. The list keeps the catalog's
                // order, so with several fields missing the reply names the first of them in that
                // order.
                if (std::find(skip.begin(), skip.end(), p.field) == skip.end() &&
                    std::find(command.required.begin(), command.required.end(), p.field) ==
                        command.required.end())
                    command.required.push_back(p.field);
            }
            // emplace does not overwrite: if two commands shared a path, the first in the catalog
            // would keep it.
            byPath.emplace(std::string(c.row.path), std::move(command));
        }
        return byPath;
    }();
    return commands;
}

// The path comes without its leading slash, as the messages show. An unknown path and a wrong verb
// are answered before the password is looked at, and without the lock.
TReply TTerminal::Handle(const TRequest& request, TEffects& effects) {
    const auto& commands = Commands();
    const auto it = commands.find(request.path);
    if (it == commands.end()) return Refuse("未知的接口路径: /" + request.path, 404);
    if (request.method != it->second.verb)
        return MethodNotAllowed("接口 /" + request.path + " 只接受 " + it->second.verb + " 请求",
                                it->second.verb);
    // Held until the handler has returned, so each command is one step to other threads. Handlers
    // must not call the methods that lock mu_ themselves, such as FaceCount or Heartbeat, since
    // that would lock it twice on one thread.
    std::lock_guard lk(mu_);
    const std::string* pass = Param(request.params, "pass");
    if (!pass) return Refuse("缺少参数pass(设备密码)");
    if (*pass != password_) return Refuse("设备密码错误");
    // Only presence is checked; an empty value passes. Handlers rely on this loop when they
    // dereference Param without a null test, so a field taken off the required list needs such a
    // test in its handler.
    for (std::string_view field : it->second.required)
        if (!Param(request.params, field)) return Missing(field);
    return it->second.handler(*this, request, effects);
}

// ---- device administration ----

TReply TTerminal::SetPassWord(const TRequest& r, TEffects&) {
    const std::string* oldPass = Param(r.params, "oldPass");
    const std::string* newPass = Param(r.params, "newPass");
    if (!newPass || newPass->empty()) return Missing("newPass");
    if (*oldPass != password_) return Refuse("原密码错误");
    // The same bound of 1 to 32 bytes stands in LoadState. Raising it here alone would let a
    // terminal save a password that its own state file is then refused for.
    if (newPass->size() > 32) return Refuse("新密码过长(最多32个字符)");
    password_ = *newPass;
    return Ok("ok", "密码已修改");
}

// Checks everything into a local object and stores it at the end, so a refusal keeps the old
// settings. Only the reported settings change; address_, which the FTP paths and events use,
// stays.
TReply TTerminal::SetNetInfo(const TRequest& r, TEffects&) {
    const std::string* mode = Param(r.params, "isDHCPMod");
    const auto m = Whole<int>(*mode);
    if (!m || (*m != 1 && *m != 2)) return Refuse("isDHCPMod 只能是1(DHCP)或2(手动配置)");
    Json net = {{"isDHCPMod", *m}, {"ip", ""}, {"gateway", ""}, {"subnetMask", ""}, {"DNS", ""}};
    for (const char* f : {"ip", "gateway", "subnetMask", "DNS"}) {
        const std::string* v = Param(r.params, f);
        if (v && !v->empty() && !ValidIPv4(*v)) return Refuse(std::string(f) + " 不是有效的IPv4地址: " + *v);
        if (v) net[f] = *v;
        // Manual mode needs address, gateway and mask, with DNS optional: isDHCPMod=2 with an ip
        // but no gateway is answered as a missing gateway. In DHCP mode any of the four may be
        // left out.
        if (*m == 2 && !v && std::string_view(f) != "DNS") return Missing(f);
    }
    settings_.netInfo = net;
    return Ok(net, "网络设置已保存(模拟终端保持原地址)");
}

TReply TTerminal::SetWifi(const TRequest& r, TEffects&) {
    Json wifi;
    if (!ParseObject(Param(r.params, "wifiMsg"), wifi)) return Refuse("wifiMsg 不是JSON对象");
    const Json* ssId = Member(wifi, "ssId");
    if (!ssId || !ssId->is_string() || ssId->get_ref<const std::string&>().empty())
        return Refuse("wifiMsg.ssId 必须是非空字符串");
    const Json* dhcp = Member(wifi, "isDHCPMod");
    if (dhcp && !dhcp->is_boolean()) return Refuse("wifiMsg.isDHCPMod 必须是true或false");
    for (const char* f : {"pwd", "ip", "gateway", "dns"}) {
        const Json* v = Member(wifi, f);
        if (v && !v->is_string()) return Refuse(std::string("wifiMsg.") + f + " 必须是字符串");
        // The password is free text and skips the address test. An empty address passes as not
        // set.
        if (v && std::string_view(f) != "pwd" && !v->get_ref<const std::string&>().empty() &&
            !ValidIPv4(v->get<std::string>()))
            return Refuse(std::string("wifiMsg.") + f + " 不是有效的IPv4地址");
    }
    settings_.wifi = wifi;
    // The reply shows a copy with the password masked, while settings_.wifi keeps the real one.
    Json shown = wifi;
    if (shown.contains("pwd")) shown["pwd"] = "******";
    return Ok(shown, "Wi-Fi设置已保存");
}

TReply TTerminal::SetTime(const TRequest& r, TEffects&) {
    const std::string* ts = Param(r.params, "timestamp");
    const auto ms = Whole<std::int64_t>(*ts);
    if (!ms || *ms <= 0 || !ShowableUnixMs(*ms)) return Refuse("timestamp 必须是毫秒时间戳: " + *ts);
    // The host's clock is left alone; only the difference is kept, and NowMs adds it. If the host
    // reads 1000000 and the request says 1600000, the offset is 600000, and ten seconds later
    // NowMs gives 1610000. Setting the time again replaces the offset instead of adding to it.
    settings_.clockOffsetMs = *ms - DateTimeToUnixMs(NowLocal());
    return Ok(ShowTime(*ms), "时间已设置");
}

TReply TTerminal::RestartDevice(const TRequest&, TEffects& effects) {
    // The handler only raises the flag. The restart is left to the caller of Handle, which still
    // has this reply to send.
    effects.restart = true;
    return Ok("", "设备正在重启");
}

TReply TTerminal::Reset(const TRequest& r, TEffects&) {
    const std::string* del = Param(r.params, "delete");
    if (*del != "true" && *del != "false") return Refuse("delete 只能是true或false");
    const bool all = *del == "true";
    Json data = {
        {"settings", "factory"}, {"password", "factory"}, {"persons", 0}, {"faces", 0}, {"records", 0}};
    // Settings and password go back in both modes, so the next request must use the factory
    // password. nextRecord_ and nextFace_ run on, so new records and photos do not take the
    // numbers of cleared ones.
    FactorySettings();
    password_ = factoryPassword_;
    if (all) {
        // The counts are read before the maps are cleared; the zeros set above stay when the data
        // is kept.
        data["persons"] = persons_.size();
        data["faces"] = faces_.size();
        data["records"] = records_.size();
        persons_.clear();
        faces_.clear();
        records_.clear();
    }
    return Ok(data, all ? "已恢复出厂设置并清除人员、人脸和记录" : "已恢复出厂设置, 人员、人脸和记录保留");
}

TReply TTerminal::SetConfig(const TRequest& r, TEffects&) {
    Json config;
    if (!ParseObject(Param(r.params, "config"), config)) return Refuse("config 不是JSON对象");
    if (const auto fault = ConfigFault(config)) return Refuse(*fault);
    // Merges: members the request does not name keep their values. The reply therefore returns the
    // complete config and not just what was sent.
    for (const auto& [name, value] : config.items()) settings_.config[name] = value;
    return Ok(settings_.config, "参数已设置");
}

TReply TTerminal::SetIdentifyModel(const TRequest& r, TEffects&) {
    Json model;
    if (!ParseObject(Param(r.params, "config"), model)) return Refuse("config 不是JSON对象");
    if (const auto fault = IdentifyModelFault(model)) return Refuse(*fault);
    for (const auto& [name, value] : model.items()) settings_.identifyModel[name] = value;
    return Ok(settings_.identifyModel, "识别模式已设置");
}

TReply TTerminal::SetScreenOrt(const TRequest& r, TEffects&) {
    const std::string* v = Param(r.params, "orientation");
    if (*v != "1" && *v != "2") return Refuse("orientation 只能是1(横屏)或2(竖屏)");
    settings_.orientation = *v == "1" ? 1 : 2;
    return Ok(settings_.orientation, "屏幕方向已设置");
}

TReply TTerminal::SetScreenMode(const TRequest& r, TEffects&) {
    const std::string* v = Param(r.params, "screenMode");
    if (*v != "1" && *v != "2") return Refuse("screenMode 只能是1(传统模式)或2(自定义模式)");
    settings_.screenMode = *v == "1" ? 1 : 2;
    return Ok(settings_.screenMode, "显示模式已设置");
}

TReply TTerminal::ChangeLogo(const TRequest& r, TEffects&) {
    const std::string* img = Param(r.params, "imgBase64");
    if (*img == "-1") {
        settings_.logo.clear();
        return Ok(Json{{"bytes", 0}}, "Logo已清除");
    }
    std::string bytes, ext, error;
    if (!DecodePicture(*img, limits_.maxPictureBytes, 0, 0, bytes, ext, error))
        return Refuse("Logo无效: " + error);
    // Reached only with a decoded picture, so a bad one leaves the old logo in place. `bytes` is
    // empty after the move, which is why the size below is read from the setting.
    settings_.logo = std::move(bytes);
    return Ok(Json{{"bytes", settings_.logo.size()}, {"format", ext}}, "Logo已更新");
}

// An absent field clears the text, so `info` must be tested for null here, unlike the fields
// Handle requires. The limit counts bytes, and a Chinese character takes three in UTF-8.
TReply TTerminal::SetBigScreenInfo(const TRequest& r, TEffects&) {
    const std::string* info = Param(r.params, "info");
    if (info && info->size() > 4096) return Refuse("info 过长(最多4096字节)");
    settings_.bigScreenInfo = info ? *info : std::string();
    return Ok(settings_.bigScreenInfo, info ? "大屏信息已设置" : "大屏信息已清除");
}

TReply TTerminal::SetActScreenImg(const TRequest& r, TEffects&) {
    const std::string* img = Param(r.params, "imgBase64");
    std::string bytes, ext, error;
    if (!DecodePicture(*img, limits_.maxPictureBytes, 1920, 1080, bytes, ext, error))
        return Refuse("背景图无效: " + error);
    settings_.background = std::move(bytes);
    return Ok(Json{{"bytes", settings_.background.size()}, {"format", ext}}, "背景图已设置");
}

// Shared by the three callback commands; `target` selects the setting to write. The parsed form
// serves only as a test, and the text is stored as it was sent. A refused address leaves the
// previous one in force.
TReply TTerminal::CallbackAddress(const TRequest& r, const char* field, std::string TSettings::*target) {
    const std::string* url = Param(r.params, field);
    THttpUrl parsed;
    if (!ParseHttpUrl(*url, parsed)) return Refuse(std::string(field) + " 不是有效的http地址: " + *url);
    settings_.*target = *url;
    return Ok(*url, "回调地址已设置");
}

TReply TTerminal::SetIdentifyCallBack(const TRequest& r, TEffects&) {
    return CallbackAddress(r, "callbackUrl", &TSettings::recognitionUrl);
}
TReply TTerminal::SetDeviceHeartBeat(const TRequest& r, TEffects&) {
    return CallbackAddress(r, "url", &TSettings::heartbeatUrl);
}
TReply TTerminal::SetImgRegCallBack(const TRequest& r, TEffects&) {
    return CallbackAddress(r, "url", &TSettings::imgRegUrl);
}

TReply TTerminal::OpenDoor(const TRequest&, TEffects&) {
    // The count lives in settings_, so Reset starts it again along with the rest.
    ++settings_.doorOpenings;
    return Ok(settings_.doorOpenings, "门已打开");
}

TReply TTerminal::GetDeviceKey(const TRequest&, TEffects&) {
    return Ok(deviceKey_);
}

// ---- persons ----

Json TTerminal::PersonJson(const TPerson& p) const {
    // The two access rules appear only when set, so a missing member tells the console that there
    // is no such rule.
    Json j = {{"id", p.id}, {"name", p.name}, {"idcardNum", p.idcardNum}};
    if (!p.passtime.empty()) j["passtime"] = p.passtime;
    if (!p.validUntil.empty()) j["validUntil"] = p.validUntil;
    return j;
}

// One body for three commands: create alone refuses a known id, update alone refuses an unknown
// one, and both together accept either. All checks come before the first change.
TReply TTerminal::PersonWrite(const TRequest& r, bool create, bool update) {
    Json person;
    if (!ParseObject(Param(r.params, "person"), person)) return Refuse("person 不是JSON对象");
    const Json* id = Member(person, "id");
    if (!id || !id->is_string()) return Refuse("person.id 必须是字符串");
    // A reference into `person`, not a copy, so the JSON object must stay unchanged while `pid` is
    // in use.
    const std::string& pid = id->get_ref<const std::string&>();
    if (!ValidId(pid) || pid == "-1") return Refuse("人员ID无效(1到64个字母、数字、_或-): " + pid);
    for (const char* f : {"name", "idcardNum"}) {
        const Json* v = Member(person, f);
        if (v && !v->is_string()) return Refuse(std::string("person.") + f + " 必须是字符串");
        if (v && v->get_ref<const std::string&>().size() > 128)
            return Refuse(std::string("person.") + f + " 过长");
    }
    const auto it = persons_.find(pid);
    if (it != persons_.end() && !update) return Refuse("人员ID已存在: " + pid);
    if (it == persons_.end() && !create) return NoPerson(pid);
    if (it == persons_.end() && persons_.size() >= limits_.maxPersons) return Refuse("人员数量已达上限");
    // Inserts the person if it is new. `it` was found before this, and inserting into a std::map
    // leaves iterators valid, so it still equals end() for a new person and picks the right
    // message below.
    TPerson& p = persons_[pid];
    p.id = pid;
    // Both texts are assigned on an update too, not merged with the old ones. passtime and
    // validUntil are not touched, so a person's access rules survive an update.
    p.name = ReadText(person, "name");
    p.idcardNum = ReadText(person, "idcardNum");
    return Ok(PersonJson(p), it == persons_.end() ? "人员已创建" : "人员已更新");
}

TReply TTerminal::PersonCreate(const TRequest& r, TEffects&) {
    return PersonWrite(r, true, false);
}
TReply TTerminal::PersonCreateOrUpdate(const TRequest& r, TEffects&) {
    return PersonWrite(r, true, true);
}
TReply TTerminal::PersonUpdate(const TRequest& r, TEffects&) {
    return PersonWrite(r, false, true);
}

// The caller holds mu_. Faces point to their person by id only, so they have to be removed with it
// or they would be left without an owner. Records stay, and ListRecords still finds them under the
// removed id.
std::size_t TTerminal::RemovePersonLocked(const std::string& id) {
    const std::size_t removed =
        std::erase_if(faces_, [&id](const auto& f) { return f.second.personId == id; });
    persons_.erase(id);
    return removed;
}

TReply TTerminal::PersonDelete(const TRequest& r, TEffects&) {
    const std::string* id = Param(r.params, "id");
    if (*id == "-1") {
        // Taken before the maps are cleared, since the reply states how many were removed.
        const Json data = {{"persons", persons_.size()}, {"faces", faces_.size()}};
        persons_.clear();
        faces_.clear();
        return Ok(data, "已删除全部人员");
    }
    if (!persons_.count(*id)) return NoPerson(*id);
    const std::size_t faces = RemovePersonLocked(*id);
    return Ok(Json{{"persons", 1}, {"faces", faces}}, "人员已删除");
}

TReply TTerminal::PersonFind(const TRequest& r, TEffects&) {
    const std::string* id = Param(r.params, "id");
    // "-1" asks for everybody and gives an array, empty if there is nobody; a single id gives a
    // bare object or a refusal.
    if (*id == "-1") {
        Json all = Json::array();
        for (const auto& [k, p] : persons_) all.push_back(PersonJson(p));
        return Ok(all);
    }
    const auto it = persons_.find(*id);
    if (it == persons_.end()) return NoPerson(*id);
    return Ok(PersonJson(it->second));
}

// ---- faces ----

std::string TTerminal::FtpUrl(const std::string& path) const {
    return "ftp://" + HostPort(address_, ftpPort_) + path;
}

// Lookup takes this name apart at the last dot and compares both halves, so the form must change
// in both places together.
std::string TTerminal::FacePath(const TFace& f) const {
    return "/face/" + f.faceId + "." + f.ext;
}

// Record 12 of 1 May 2024 becomes /record/20240501/12.jpg. The day comes from the record's own
// time, and Lookup refuses the number under another day.
std::string TTerminal::RecordPath(const TRecord& r) const {
    return "/record/" + Day(r.timeMs) + "/" + std::to_string(r.seq) + ".jpg";
}

Json TTerminal::FaceJson(const TFace& f) const {
    return {{"personId", f.personId},
            {"faceId", f.faceId},
            {"path", FtpUrl(FacePath(f))},
            {"feature", f.feature}};
}

// What a full terminal says to a new face.
TReply TTerminal::FaceLibraryFull() const {
    return Refuse("人脸库已满(最多" + std::to_string(limits_.maxFaces) + "张人脸)");
}

// One body for three commands, with `create` and `update` read as in PersonWrite. The checks run
// from the fields to the owner to the limit, the picture is decoded last, and the map changes only
// when all of them have passed.
TReply TTerminal::FaceWrite(const TRequest& r, bool create, bool update, bool resultTest) {
    (void)resultTest;  // both tests read the same reply: success and result agree
    const std::string* personId = Param(r.params, "personId");
    const std::string* faceId = Param(r.params, "faceId");
    const std::string* img = Param(r.params, "imgBase64");
    if (const std::string* easy = Param(r.params, "isEasyWay"); easy && *easy != "-1" && *easy != "0")
        return Refuse("isEasyWay 只能是-1或0");
    if (!ValidId(*faceId)) return Refuse("人脸ID无效(1到64个字母、数字、_或-): " + *faceId);
    if (!persons_.count(*personId)) return NoPerson(*personId);
    const auto it = faces_.find(*faceId);
    if (it != faces_.end() && !update) return Refuse("人脸ID已存在: " + *faceId);
    if (it == faces_.end() && !create) return Refuse("人脸不存在: " + *faceId);
    // Face ids are unique across the terminal, not per person, so an update may not move a face to
    // someone else.
    if (it != faces_.end() && it->second.personId != *personId)
        return Refuse("人脸 " + *faceId + " 属于另一个人员: " + it->second.personId);
    // Only a new face counts against the limit; a full library still accepts an update.
    if (it == faces_.end() && faces_.size() >= limits_.maxFaces) return FaceLibraryFull();
    std::string bytes, ext, error;
    if (!DecodePicture(*img, limits_.maxPictureBytes, 0, 0, bytes, ext, error))
        return Refuse("照片无效: " + error);
    TFace& f = faces_[*faceId];
    f.faceId = *faceId;
    f.personId = *personId;
    f.ext = ext;
    // The digest must be taken before the next line moves the bytes away. It depends on the
    // picture alone, so the same photo gives the same feature under any id.
    f.feature = Md5Hex(bytes);
    // Puts a new string in place and leaves the old one unchanged, so a reader that got the old
    // picture from Lookup can finish with it.
    f.picture = std::make_shared<const std::string>(std::move(bytes));
    f.timeMs = NowMs();
    return Ok(*faceId, it == faces_.end() ? "人脸已创建" : "人脸已更新");
}

TReply TTerminal::FaceCreate(const TRequest& r, TEffects&) {
    return FaceWrite(r, true, false, false);
}
TReply TTerminal::FaceCreateOrUpdate(const TRequest& r, TEffects&) {
    return FaceWrite(r, true, true, true);
}
TReply TTerminal::FaceUpdate(const TRequest& r, TEffects&) {
    return FaceWrite(r, false, true, false);
}

TReply TTerminal::FaceDelete(const TRequest& r, TEffects&) {
    const std::string* faceId = Param(r.params, "faceId");
    if (!faces_.erase(*faceId)) return Refuse("人脸不存在: " + *faceId);
    return Ok(*faceId, "人脸已删除");
}

TReply TTerminal::FaceFind(const TRequest& r, TEffects&) {
    const std::string* personId = Param(r.params, "personId");
    // An unknown person is refused, while a known one without faces gets an empty list and
    // success.
    if (*personId != "-1" && !persons_.count(*personId)) return NoPerson(*personId);
    Json list = Json::array();
    for (const auto& [k, f] : faces_)
        if (*personId == "-1" || f.personId == *personId) list.push_back(FaceJson(f));
    return Ok(list);
}

TReply TTerminal::FaceDeletePerson(const TRequest& r, TEffects&) {
    const std::string* personId = Param(r.params, "personId");
    if (!persons_.count(*personId)) return NoPerson(*personId);
    // Removes the same faces as RemovePersonLocked but leaves the person registered.
    const std::size_t removed =
        std::erase_if(faces_, [personId](const auto& f) { return f.second.personId == *personId; });
    return Ok(removed, "已清空该人员的人脸");
}

// Reads settings_ without locking, because it is called from a handler that already runs under
// Handle's lock.
TEvent TTerminal::ImgRegEvent(const TFace& face) {
    TEvent e;
    e.kind = TEvent::Kind::ImgReg;
    e.url = settings_.imgRegUrl;
    e.fields = {{"deviceKey", deviceKey_},
                {"personId", face.personId},
                {"time", std::to_string(face.timeMs)},
                {"ip", address_},
                {"imgPath", FtpUrl(FacePath(face))},
                {"faceId", face.faceId},
                {"featureKey", face.feature}};
    e.summary = "photo registration " + face.personId + " " + face.faceId;
    return e;
}

TReply TTerminal::FaceTakeImg(const TRequest& r, TEffects& effects) {
    const std::string* personId = Param(r.params, "personId");
    const auto person = persons_.find(*personId);
    if (person == persons_.end()) return NoPerson(*personId);
    if (faces_.size() >= limits_.maxFaces) return FaceLibraryFull();
    std::string faceId;
    do {
        faceId = *personId + "_" + std::to_string(nextFace_++);
    } while (faces_.count(faceId) || faceId.size() > 64);
    TFace f;
    f.faceId = faceId;
    f.personId = *personId;
    f.ext = "jpg";
    f.timeMs = NowMs();
    // A person may be stored with an empty name; the card then shows the id.
    const std::string name = person->second.name.empty() ? *personId : person->second.name;
    // The photo is drawn, as there is no camera. It shows f.timeMs, the same moment the face and
    // its event carry.
    auto picture =
        DrawCard("拍照注册", name + "\n" + ShowTime(f.timeMs), {}, static_cast<unsigned>(random_()));
    f.feature = Md5Hex(picture);
    f.picture = std::make_shared<const std::string>(std::move(picture));
    // `f` is empty after the move, so the event has to be built from the stored face.
    const TFace& stored = faces_[faceId] = std::move(f);
    // Queued even when no registration address is set; the event then carries an empty url, and
    // what happens to it is the caller's decision.
    effects.events.push_back(ImgRegEvent(stored));
    return Ok(faceId, "拍照成功");
}

TReply TTerminal::IcCardRegist(const TRequest& r, TEffects&) {
    const std::string* personId = Param(r.params, "personId");
    const auto person = persons_.find(*personId);
    if (person == persons_.end()) return NoPerson(*personId);
    // Gives a ten-digit number from 1000000000 to 3999999999, which still fits 32 unsigned bits. A
    // draw of 3000000005 leaves a remainder of 5 and gives 1000000005. It replaces any card number
    // the person had.
    std::string card = std::to_string(1000000000u + random_() % 3000000000u);
    person->second.idcardNum = card;
    return Ok(card, "已登记IC卡");
}

// ---- access rules ----

TReply TTerminal::CreatePasstime(const TRequest& r, TEffects&) {
    Json rule;
    if (!ParseObject(Param(r.params, "passtime"), rule)) return Refuse("passtime 不是JSON对象");
    const Json* personId = Member(rule, "personId");
    const Json* ranges = Member(rule, "passtime");
    if (!personId || !personId->is_string()) return Refuse("passtime.personId 必须是字符串");
    if (!ranges || !ranges->is_string()) return Refuse("passtime.passtime 必须是字符串");
    const auto person = persons_.find(personId->get<std::string>());
    if (person == persons_.end()) return NoPerson(personId->get<std::string>());
    const std::string& text = ranges->get_ref<const std::string&>();
    // ParseSlots serves as a test here and its ranges are dropped. The text is stored as sent, and
    // Recognize parses it again each time it applies the rule.
    if (!ParseSlots(text)) return Refuse("时段格式错误, 应为 hh:mm:ss,hh:mm:ss 成对出现, 最多三段: " + text);
    person->second.passtime = text;
    return Ok(PersonJson(person->second), "时段权限已设置");
}

TReply TTerminal::DeletePasstime(const TRequest& r, TEffects&) {
    const std::string* personId = Param(r.params, "personId");
    const auto person = persons_.find(*personId);
    if (person == persons_.end()) return NoPerson(*personId);
    person->second.passtime.clear();
    return Ok(PersonJson(person->second), "时段权限已删除");
}

TReply TTerminal::PermissionsCreate(const TRequest& r, TEffects&) {
    const std::string* personId = Param(r.params, "personId");
    const std::string* time = Param(r.params, "time");
    const auto person = persons_.find(*personId);
    if (person == persons_.end()) return NoPerson(*personId);
    if (!ParseDateTimeMs(*time)) return Refuse("time 格式应为 yyyy-mm-dd hh:mm:ss: " + *time);
    // Kept as text, which PersonJson returns unchanged. Recognize turns it into a time when it
    // checks the person.
    person->second.validUntil = *time;
    return Ok(PersonJson(person->second), "有效期已设置");
}

TReply TTerminal::PermissionsDelete(const TRequest& r, TEffects&) {
    const std::string* personId = Param(r.params, "personId");
    const auto person = persons_.find(*personId);
    if (person == persons_.end()) return NoPerson(*personId);
    person->second.validUntil.clear();
    return Ok(PersonJson(person->second), "有效期已删除");
}

// ---- records ----

TReply TTerminal::ListRecords(const TRequest& r, const char* type) {
    // The fields are dereferenced directly: both commands that come here rely on Handle having
    // found them present.
    const std::string& personId = *Param(r.params, "personId");
    if (personId.empty()) return Refuse("personId 不能为空(-1 表示全部人员)");
    const auto length = Whole<int>(*Param(r.params, "length"));
    const auto index = Whole<int>(*Param(r.params, "index"));
    if (!length || *length < 1 || *length > limits_.maxPageLength)
        return Refuse("length 必须在1到" + std::to_string(limits_.maxPageLength) + "之间");
    if (!index || *index < 0) return Refuse("index 必须是不小于0的整数");
    const std::string& start = *Param(r.params, "startTime");
    const std::string& end = *Param(r.params, "endTime");
    std::int64_t from = 0, to = INT64_MAX;
    // "0" for both times means no limit. A single "0" goes to the parser, fails there on its
    // length and is refused.
    if (start != "0" || end != "0") {
        const auto a = ParseDateTimeMs(start), b = ParseDateTimeMs(end);
        if (!a || !b) return Refuse("startTime 和 endTime 应为 yyyy-mm-dd hh:mm:ss, 或同为0");
        if (*a > *b) return Refuse("startTime 晚于 endTime");
        from = *a;
        // The request names whole seconds while records carry milliseconds. An end of 12:00:05
        // thus reaches 12:00:05.999 and includes that entire second.
        to = *b + 999;
    }
    // Collects every match first, because the reply needs the total and not only the page. The
    // pointers stay good since the lock is held and records_ does not change meanwhile. The order
    // is that of the sequence numbers.
    std::vector<const TRecord*> matching;
    for (const auto& [seq, rec] : records_)
        if (rec.type == type && (personId == "-1" || rec.personId == personId) && rec.timeMs >= from &&
            rec.timeMs <= to)
            matching.push_back(&rec);
    Json list = Json::array();
    // Pages count from 0. With 45 matches, index 2 and length 20, the page starts at 40 and holds
    // 5 records, so size is 5 and total 45. A page past the end is empty but still a success. The
    // product is formed in std::size_t because two large ints could overflow.
    const std::size_t first = static_cast<std::size_t>(*index) * static_cast<std::size_t>(*length);
    for (std::size_t i = first; i < matching.size() && i < first + static_cast<std::size_t>(*length); ++i) {
        const TRecord& rec = *matching[i];
        list.push_back({{"id", std::to_string(rec.seq)},
                        {"personId", rec.personId},
                        {"time", std::to_string(rec.timeMs)},
                        {"path", FtpUrl(RecordPath(rec))},
                        {"state", rec.state},
                        {"type", rec.type}});
    }
    Json data = Json::object();
    // Must come before the move below, which empties `list` and would make size 0.
    data["pageInfo"] = {
        {"index", *index}, {"length", *length}, {"total", matching.size()}, {"size", list.size()}};
    data["records"] = std::move(list);
    return Ok(std::move(data));
}

TReply TTerminal::FindRecords(const TRequest& r, TEffects&) {
    return ListRecords(r, "face");
}
TReply TTerminal::FindICRecords(const TRequest& r, TEffects&) {
    return ListRecords(r, "card");
}

// With a cut of 5000, a record at 4999 goes in both modes, and one at exactly 5000 goes only when
// `inclusive` is set. The caller holds mu_.
std::size_t TTerminal::DeleteRecordsBefore(std::int64_t cutMs, bool inclusive) {
    return std::erase_if(records_, [&](const auto& r) {
        return r.second.timeMs < cutMs || (inclusive && r.second.timeMs <= cutMs);
    });
}

TReply TTerminal::DeleteRecords(const TRequest& r, TEffects&) {
    const std::string* time = Param(r.params, "time");
    const auto cut = ParseDateTimeMs(*time);
    if (!cut) return Refuse("time 格式应为 yyyy-mm-dd hh:mm:ss: " + *time);
    // Deletes through the end of the named second: a time of 12:00:05 also removes a record at
    // 12:00:05.999.
    const std::size_t n = DeleteRecordsBefore(*cut + 999, true);
    return Ok(n, "已删除" + std::to_string(n) + "条记录");
}

TReply TTerminal::DeleteRecordsByUnixTime(const TRequest& r, TEffects&) {
    const std::string* unixTime = Param(r.params, "unixTime");
    const auto cut = Whole<std::int64_t>(*unixTime);
    if (!cut || *cut < 0) return Refuse("unixTime 必须是毫秒时间戳: " + *unixTime);
    // Here the cut is exact to the millisecond, and a record at that very time stays.
    const std::size_t n = DeleteRecordsBefore(*cut, false);
    return Ok(n, "已删除" + std::to_string(n) + "条记录");
}

// The caller holds mu_. The number is assigned here, whatever the record brought with it. Beyond
// maxRecords the lowest numbers go first, that is the earliest added, even if a changed clock gave
// them later times: with a limit of 3 and records 5, 6 and 7, adding 8 drops 5.
void TTerminal::AddRecord(TRecord record) {
    record.seq = nextRecord_++;
    records_.emplace(record.seq, std::move(record));
    while (records_.size() > limits_.maxRecords) records_.erase(records_.begin());
}

// The terminal's own time, for every stamp it gives out. It reads settings_, so the caller must
// hold mu_.
std::int64_t TTerminal::NowMs() const {
    return DateTimeToUnixMs(NowLocal()) + settings_.clockOffsetMs;
}

// ---- events ----

bool TTerminal::Recognize(const std::string& personId, bool stranger, bool card, TEvent& event,
                          std::string& error) {
    // Picks the person, applies the access rules, stores a record with a drawn picture and
    // describes it in `event`. The one refusal is an unknown id; a person whom the rules turn away
    // still gives a record and returns true.
    std::lock_guard lk(mu_);
    // Stays null for a requested stranger and also when no id is given and nobody is registered;
    // both become a stranger's record.
    const TPerson* person = nullptr;
    if (!stranger) {
        if (!personId.empty()) {
            const auto it = persons_.find(personId);
            if (it == persons_.end()) {
                error = "人员不存在: " + personId;
                return false;
            }
            person = &it->second;
        } else if (!persons_.empty()) {
            auto it = persons_.begin();
            // Map iterators move only one step at a time, so the pick walks from the first person.
            // The remainder stays below the size and cannot reach end().
            std::advance(it, static_cast<long>(random_() % persons_.size()));
            person = &it->second;
        }
    }
    TRecord rec;
    rec.timeMs = NowMs();
    rec.type = card ? "card" : "face";
    rec.personId = person ? person->id : kStranger;
    // 1 is passed and 2 is not passed, as the picture's text says. The two rules below can only
    // turn 1 into 2, so a person has to satisfy both.
    rec.state = person ? 1 : 2;
    if (person && !person->validUntil.empty()) {
        // Valid through the whole last second: with a limit of 12:00:00, 12:00:00.500 passes and
        // 12:00:01.000 does not.
        if (const auto until = ParseDateTimeMs(person->validUntil); until && rec.timeMs > *until + 999)
            rec.state = 2;
    }
    if (person && !person->passtime.empty()) {
        // No range means no rule, so the empty case must be left out here: none_of is true for an
        // empty list and would turn everybody away.
        if (const auto ranges = ParseSlots(person->passtime); ranges && !ranges->empty()) {
            const auto p = SplitDateTime(UnixMsToDateTime(rec.timeMs));
            // Seconds of the day, the unit ParseSlots uses; 08:30:00 is 30600. One matching slot
            // is enough.
            const int now = p.hour * 3600 + p.minute * 60 + p.second;
            if (std::none_of(ranges->begin(), ranges->end(), [&](auto slot) { return InSlot(slot, now); }))
                rec.state = 2;
        }
    }
    // Only a view of the stored picture. It must not outlive the lock or a change to faces_;
    // DrawCard below is its last use.
    std::string_view face;
    if (person)
        for (const auto& [k, f] : faces_)
            if (f.personId == person->id) {
                // The first of the person's faces in the order of face ids. Without one the view
                // stays empty.
                face = *f.picture;
                break;
            }
    const std::string name = person ? (person->name.empty() ? person->id : person->name) : "陌生人";
    const std::string title = person ? (card ? "刷卡记录" : "识别记录") : "陌生人";
    rec.picture = std::make_shared<const std::string>(
        DrawCard(title, name + "\n" + ShowTime(rec.timeMs) + "\n" + (rec.state == 1 ? "通过" : "未通过"),
                 face, static_cast<unsigned>(std::hash<std::string>{}(rec.personId))));
    const TRecord* stored = nullptr;
    {
        // Read in advance because AddRecord takes this number for the record and `rec` is moved
        // away. The stored copy is then found by it, and the event is built from that copy.
        const std::uint64_t seq = nextRecord_;
        AddRecord(std::move(rec));
        stored = &records_.at(seq);
    }
    // Clears whatever the caller's object held before the fields are filled in.
    event = TEvent{};
    event.kind = TEvent::Kind::Recognition;
    event.url = settings_.recognitionUrl;
    event.fields = {{"deviceKey", deviceKey_},
                    {"personId", stored->personId},
                    {"time", std::to_string(stored->timeMs)},
                    {"type", stored->type},
                    {"state", std::to_string(stored->state)},
                    {"path", FtpUrl(RecordPath(*stored))},
                    {"ip", address_}};
    event.summary = "recognition " + stored->personId + " " + stored->type;
    // These three members repeat the recognition outside the callback's fields; heartbeats and
    // photo registrations leave them unset.
    event.deviceKey = deviceKey_;
    event.personGuid = stored->personId;
    event.showTime = ShowTime(stored->timeMs);
    return true;
}

// Builds the event whenever it is called and does not look at the interval, so timing belongs to
// the caller. With no address set, the url is empty.
TEvent TTerminal::Heartbeat() {
    std::lock_guard lk(mu_);
    TEvent e;
    e.kind = TEvent::Kind::Heartbeat;
    e.url = settings_.heartbeatUrl;
    e.fields = {{"deviceKey", deviceKey_},
                {"time", std::to_string(NowMs())},
                {"ip", address_},
                {"personCount", std::to_string(persons_.size())},
                {"faceCount", std::to_string(faces_.size())}};
    e.summary = "heartbeat";
    return e;
}

std::string TTerminal::CallbackUrl(TEvent::Kind kind) const {
    // The address as it stands now, which may differ from the one in an event built earlier. It is
    // returned by value, so the caller can use it after the lock is released.
    std::lock_guard lk(mu_);
    switch (kind) {
        case TEvent::Kind::Recognition:
            return settings_.recognitionUrl;
        case TEvent::Kind::Heartbeat:
            return settings_.heartbeatUrl;
        case TEvent::Kind::ImgReg:
            return settings_.imgRegUrl;
    }
    return {};
}

std::size_t TTerminal::PersonCount() const {
    std::lock_guard lk(mu_);
    return persons_.size();
}
std::size_t TTerminal::FaceCount() const {
    std::lock_guard lk(mu_);
    return faces_.size();
}
std::size_t TTerminal::RecordCount() const {
    std::lock_guard lk(mu_);
    return records_.size();
}
std::string TTerminal::Password() const {
    std::lock_guard lk(mu_);
    return password_;
}
double TTerminal::HeartbeatSeconds() const {
    std::lock_guard lk(mu_);
    return heartbeatSeconds_;
}
// The value is stored unchecked. LoadState accepts 0 to 86400 seconds, so callers have to stay in
// that range for a saved state to load again.
void TTerminal::SetHeartbeatSeconds(double seconds) {
    std::lock_guard lk(mu_);
    heartbeatSeconds_ = seconds;
}

// ---- the FTP tree ----

TFtpNode TTerminal::Lookup(const std::string& path) const {
    std::lock_guard lk(mu_);
    // Returned untouched, the node says that there is nothing at the path.
    TFtpNode node;
    if (path == "/" || path == "/face" || path == "/record") {
        node.kind = TFtpNode::Kind::Dir;
        return node;
    }
    if (path.rfind("/face/", 0) == 0) {
        const std::string name = path.substr(6);
        // Ids hold no dots, so the last one starts the extension: "/face/a1.jpg" gives id a1 and
        // extension jpg. The extension must match the stored one, so a1.png finds nothing for a
        // JPEG.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) return node;
        const auto it = faces_.find(name.substr(0, dot));
        if (it == faces_.end() || it->second.ext != name.substr(dot + 1)) return node;
        node.kind = TFtpNode::Kind::File;
        // Shares the picture and does not copy it. A transfer can go on without the lock, even if
        // the face is deleted or replaced in the meantime.
        node.bytes = it->second.picture;
        node.timeMs = it->second.timeMs;
        return node;
    }
    if (path.rfind("/record/", 0) == 0) {
        const std::string rest = path.substr(8);
        const size_t slash = rest.find('/');
        // "/record/20240501/12.jpg" leaves "20240501/12.jpg", which splits into day 20240501 and
        // name 12.jpg. Without a slash the whole rest is the day, because substr accepts npos as a
        // length.
        const std::string day = rest.substr(0, slash);
        if (slash == std::string::npos) {
            // Day directories are not stored anywhere; one exists as long as some record falls on
            // that day.
            for (const auto& [seq, rec] : records_)
                if (Day(rec.timeMs) == day) {
                    node.kind = TFtpNode::Kind::Dir;
                    break;
                }
            return node;
        }
        const std::string name = rest.substr(slash + 1);
        // Five characters are the shortest possible name, one digit and ".jpg".
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".jpg") != 0) return node;
        const auto seq = Whole<std::uint64_t>(std::string_view(name).substr(0, name.size() - 4));
        if (!seq) return node;
        const auto it = records_.find(*seq);
        // The sequence number alone would find the record, so the day is compared as well;
        // otherwise each picture could be fetched under any day.
        if (it == records_.end() || Day(it->second.timeMs) != day) return node;
        node.kind = TFtpNode::Kind::File;
        node.bytes = it->second.picture;
        node.timeMs = it->second.timeMs;
    }
    return node;
}

// An unknown directory gives an empty list, just like an empty one. Use Lookup to tell whether it
// exists.
std::vector<TFtpEntry> TTerminal::List(const std::string& dir) const {
    std::lock_guard lk(mu_);
    std::vector<TFtpEntry> out;
    if (dir == "/") {
        out.push_back({"face", true, 0, NowMs()});
        out.push_back({"record", true, 0, NowMs()});
    } else if (dir == "/face") {
        for (const auto& [k, f] : faces_)
            out.push_back({f.faceId + "." + f.ext, false, f.picture->size(), f.timeMs});
    } else if (dir == "/record") {
        // A changed clock can scatter the records of one day over the sequence, so comparing
        // neighbours would not do. The set lets each day in once, with the time of its first
        // record in sequence.
        std::set<std::string> days;
        for (const auto& [seq, rec] : records_)
            if (days.insert(Day(rec.timeMs)).second) out.push_back({Day(rec.timeMs), true, 0, rec.timeMs});
    } else if (dir.rfind("/record/", 0) == 0) {
        const std::string day = dir.substr(8);
        for (const auto& [seq, rec] : records_)
            if (Day(rec.timeMs) == day)
                out.push_back({std::to_string(seq) + ".jpg", false, rec.picture->size(), rec.timeMs});
    }
    return out;
}

// ---- state file ----

Json TTerminal::SaveState() const {
    // The lock is held throughout, so persons, faces, records and counters belong to the same
    // moment. Network, Wi-Fi, screen, logo, background and clock settings and the door count are
    // not written; a new terminal that loads the file has the factory values for them.
    std::lock_guard lk(mu_);
    Json state = Json::object();
    state["address"] = address_;
    state["nextRecord"] = nextRecord_;
    state["nextFace"] = nextFace_;
    Json persons = Json::array(), faces = Json::array(), records = Json::array();
    for (const auto& [k, p] : persons_)
        persons.push_back({{"id", p.id},
                           {"name", p.name},
                           {"idcardNum", p.idcardNum},
                           {"passtime", p.passtime},
                           {"validUntil", p.validUntil}});
    for (const auto& [k, f] : faces_)
        faces.push_back({{"faceId", f.faceId},
                         {"personId", f.personId},
                         {"ext", f.ext},
                         {"feature", f.feature},
                         {"time", f.timeMs},
                         {"picture", Base64(*f.picture)}});
    for (const auto& [seq, r] : records_)
        records.push_back({{"seq", r.seq},
                           {"personId", r.personId},
                           {"time", r.timeMs},
                           {"state", r.state},
                           {"type", r.type},
                           {"picture", Base64(*r.picture)}});
    state["persons"] = std::move(persons);
    state["faces"] = std::move(faces);
    state["records"] = std::move(records);
    state["password"] = password_;
    state["config"] = settings_.config;
    state["identifyModel"] = settings_.identifyModel;
    state["callbacks"] = {{"recognition", settings_.recognitionUrl},
                          {"heartbeat", settings_.heartbeatUrl},
                          {"imgReg", settings_.imgRegUrl}};
    state["heartbeatEverySeconds"] = heartbeatSeconds_;
    return state;
}

// Works in two stages: everything is parsed and checked into locals without the lock, then taken
// over under it in one go. A failure at any check leaves the terminal exactly as it was, with the
// reason in `error`.
bool TTerminal::LoadState(const Json& state, std::string& error) {
    const auto fail = [&](const std::string& why) {
        error = "state of " + address_ + ": " + why;
        return false;
    };
    if (!state.is_object()) return fail("not an object");
    std::map<std::string, TPerson> persons;
    std::map<std::string, TFace> faces;
    std::map<std::uint64_t, TRecord> records;
    // A list that is absent or not an array counts as empty. As the maps are replaced at the end,
    // the terminal then holds none of those entries.
    const auto list = [&](const char* name) -> const Json* {
        const Json* v = Member(state, name);
        return v && v->is_array() ? v : nullptr;
    };
    // Leaves `out` alone when it returns false. Optional members below use that and ignore the
    // result, so they keep their defaults.
    const auto text = [](const Json& o, const char* name, std::string& out) {
        const Json* v = Member(o, name);
        if (!v || !v->is_string()) return false;
        out = v->get<std::string>();
        return true;
    };
    const auto whole = [](const Json& o, const char* name, std::int64_t& out) {
        const Json* v = Member(o, name);
        if (!v || !v->is_number_integer()) return false;
        out = v->get<std::int64_t>();
        return true;
    };
    if (const Json* ps = list("persons"))
        for (const Json& p : *ps) {
            TPerson person;
            if (!text(p, "id", person.id) || !ValidId(person.id) || !text(p, "name", person.name))
                return fail("a person without a valid id or name");
            text(p, "idcardNum", person.idcardNum);
            text(p, "passtime", person.passtime);
            text(p, "validUntil", person.validUntil);
            // The key is read before the assignment moves the person. If an id occurs twice, the
            // later entry replaces the earlier one.
            persons[person.id] = std::move(person);
        }
    if (const Json* fs = list("faces"))
        for (const Json& f : *fs) {
            TFace face;
            std::string b64;
            std::optional<std::string> picture;
            // The order counts: `b64` must be filled before FromBase64 reads it, and the || stops
            // at the first member that fails.
            if (!text(f, "faceId", face.faceId) || !ValidId(face.faceId) ||
                !text(f, "personId", face.personId) || !text(f, "ext", face.ext) ||
                !text(f, "picture", b64) || !(picture = FromBase64(b64)))
                return fail("a face without id, person, extension or picture");
            // The extension becomes part of the file name on the FTP service, so only these three
            // are let through.
            if (face.ext != "jpg" && face.ext != "bmp" && face.ext != "png")
                return fail("a face of unknown format");
            text(f, "feature", face.feature);
            whole(f, "time", face.timeMs);
            face.picture = std::make_shared<const std::string>(std::move(*picture));
            faces[face.faceId] = std::move(face);
        }
    if (const Json* rs = list("records"))
        for (const Json& r : *rs) {
            TRecord rec;
            // `whole` delivers signed 64-bit numbers, so the values pass through these locals. A
            // sequence of zero or less is refused before the cast, which would turn a negative one
            // into a huge number.
            std::int64_t seq = 0, st = 0;
            std::string b64;
            std::optional<std::string> picture;
            if (!whole(r, "seq", seq) || seq <= 0 || !text(r, "personId", rec.personId) ||
                !whole(r, "time", rec.timeMs) || !text(r, "type", rec.type) || !text(r, "picture", b64) ||
                !(picture = FromBase64(b64)))
                return fail("a record without sequence, person, time, type or picture");
            whole(r, "state", st);
            rec.seq = static_cast<std::uint64_t>(seq);
            rec.state = static_cast<int>(st);
            rec.picture = std::make_shared<const std::string>(std::move(*picture));
            records[rec.seq] = std::move(rec);
        }
    std::int64_t nextRecord = 1, nextFace = 1;
    whole(state, "nextRecord", nextRecord);
    whole(state, "nextFace", nextFace);

    // The settings, each only when the file has it: a file of an older simulator keeps the factory's.
    std::optional<std::string> password;
    if (const Json* p = Member(state, "password")) {
        if (!p->is_string() || p->get_ref<const std::string&>().empty() ||
            p->get_ref<const std::string&>().size() > 32)
            return fail("a password that is not 1 to 32 characters");
        password = p->get<std::string>();
    }
    // An absent object is fine and leaves the empty default, which changes nothing when merged.
    // `out` is overwritten even if the value has the wrong type, but then the load fails as a
    // whole.
    const auto object = [&](const char* name, Json& out) {
        const Json* v = Member(state, name);
        if (!v) return true;
        out = *v;
        return v->is_object();
    };
    Json config = Json::object(), identifyModel = Json::object(), callbacks = Json::object();
    if (!object("config", config)) return fail("settings that are not an object");
    // The same check setConfig uses, so a file edited by hand cannot bring in a setting the
    // command would refuse.
    if (const auto why = ConfigFault(config)) return fail("settings refused: " + *why);
    if (!object("identifyModel", identifyModel)) return fail("identify modes that are not an object");
    if (const auto why = IdentifyModelFault(identifyModel)) return fail("identify modes refused: " + *why);
    if (!object("callbacks", callbacks)) return fail("callback addresses that are not an object");
    std::string urls[3];
    const char* const kinds[3] = {"recognition", "heartbeat", "imgReg"};
    for (int i = 0; i < 3; ++i) {
        THttpUrl parsed;
        // An empty address is allowed, since SaveState writes one for each callback that was never
        // set. A missing member is skipped here and again when the addresses are applied.
        if (Member(callbacks, kinds[i]) &&
            (!text(callbacks, kinds[i], urls[i]) || (!urls[i].empty() && !ParseHttpUrl(urls[i], parsed))))
            return fail(std::string("a ") + kinds[i] + " callback address that is not an http address");
    }
    std::optional<double> heartbeat;
    if (const Json* h = Member(state, "heartbeatEverySeconds")) {
        // Both ends are accepted; 86400 seconds are one day.
        if (!h->is_number() || !(h->get<double>() >= 0 && h->get<double>() <= 86400))
            return fail("a heartbeat interval that is not 0 to 86400 seconds");
        heartbeat = h->get<double>();
    }

    std::lock_guard lk(mu_);
    if (password) password_ = *password;
    // Merged member by member, so settings the file lacks keep their present values.
    for (const auto& [name, value] : config.items()) settings_.config[name] = value;
    for (const auto& [name, value] : identifyModel.items()) settings_.identifyModel[name] = value;
    std::string TSettings::*const targets[3] = {&TSettings::recognitionUrl, &TSettings::heartbeatUrl,
                                                &TSettings::imgRegUrl};
    for (int i = 0; i < 3; ++i)
        if (Member(callbacks, kinds[i])) settings_.*targets[i] = urls[i];
    if (heartbeat) heartbeatSeconds_ = *heartbeat;
    // Unlike the settings, these three are replaced and not merged.
    persons_ = std::move(persons);
    faces_ = std::move(faces);
    records_ = std::move(records);
    // Takes the larger of the saved counter and the highest number in use plus one; records_ must
    // be in place already. Saved 5 with a highest record 9 gives 10, and saved 20 gives 20, so
    // numbers of deleted records are not used again. A counter set too low would make AddRecord's
    // emplace meet an existing key and lose the new record.
    nextRecord_ = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(nextRecord, 1)),
                                          records_.empty() ? 1 : records_.rbegin()->first + 1);
    // Not compared with the loaded faces, because FaceTakeImg tests each id it makes against
    // faces_ before using it.
    nextFace_ = static_cast<std::uint64_t>(std::max<std::int64_t>(nextFace, 1));
    return true;
}

void TTerminal::Seed() {
    std::lock_guard lk(mu_);
    // Records of a person registered earlier and since removed: "查询记录" for 10001 shows them with
    // their pictures, and "创建人员" with the window's defaults still succeeds.
    const std::int64_t now = NowMs();
    // Counts down so that the oldest record is added first and gets the lowest number: the times
    // are 180, 120 and 60 seconds before now.
    for (int i = 3; i >= 1; --i) {
        TRecord rec;
        rec.personId = "10001";
        rec.timeMs = now - i * 60000;
        rec.type = "face";
        rec.state = 1;
        // The last argument differs for each record (320, 280 and 240), so the three cards are not
        // drawn from the same values.
        rec.picture = std::make_shared<const std::string>(
            DrawCard("识别记录", "10001\n" + ShowTime(rec.timeMs) + "\n通过", {},
                     200u + static_cast<unsigned>(i) * 40u));
        AddRecord(std::move(rec));
    }
}

}  // namespace vantor::sim
