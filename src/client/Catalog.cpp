/*
 * Holds the table of LAN commands and turns a command's arguments into the form or query fields of
 * its request. MakeCommands builds the table, LanCommands keeps it, and LanCommand finds a row
 * through an index that points into it. CommandFields then walks the row's parameters in table
 * order, taking each text from the arguments or else the default, and gathers members of the same
 * field into one JSON object. Defaults known only at run time come from FollowingValue, which
 * CommandFields does not call: a caller asks for them first and passes them as arguments. Texts
 * made on the way live in the caller's `storage`, which has to outlive the views that point into
 * it.
 */
#include "client/Catalog.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/JsonText.h"
#include "core/Text.h"
#include "core/TimeConv.h"

namespace vantor {

namespace {

using K = TParamKind;
constexpr THttpVerb kPost = THttpVerb::Post;
constexpr THttpVerb kGet = THttpVerb::Get;

// A form or query field of its own.
TCommandParam Field(std::string_view name, K kind, std::string_view def, std::string_view help,
                    std::string_view field = {}) {
    TCommandParam p;
    p.name = name;
    p.kind = kind;
    p.def = def;
    p.help = help;
    // The name is what CommandFields looks for in the arguments, the field is what goes on the
    // wire. They differ where a row says so: Query's "persongId" travels as "personId".
    p.field = field.empty() ? name : field;
    return p;
}
// A member of the JSON object that travels in `field`.
TCommandParam Member(std::string_view field, std::string_view name, K kind, std::string_view def,
                     std::string_view help) {
    // Parameters with the same `field` end up in one object: setWifi's "ssId" and "pwd" are both
    // members of the single field "wifiMsg".
    TCommandParam p = Field(name, kind, def, help, field);
    p.member = name;
    return p;
}
// This and the wrappers below take the parameter by value and return the changed copy, so that
// they nest in a row, as in Key(Option(Field(...))).
TCommandParam Key(TCommandParam p) {
    p.key = true;
    return p;
}
TCommandParam Required(TCommandParam p) {
    // CommandFields does not look at this flag: a required argument left out would go out with its
    // default, which is empty in the rows that use it. The check has to come before.
    p.required = true;
    return p;
}
TCommandParam Follows(TCommandParam p, TFollows follows) {
    // The rows that use this have an empty default, as the real one depends on the target or the
    // moment; FollowingValue supplies it.
    p.follows = follows;
    return p;
}
TCommandParam Encoded(TCommandParam p, TEncoding encoding) {
    p.encoding = encoding;
    return p;
}
TCommandParam Option(TCommandParam p, std::string_view option) {
    // The option is a second name beside `name`. CommandFields does not match it, so
    // deletePerson's argument has to arrive as "id", not "personId".
    p.option = option;
    return p;
}

// One object in the field "person", shared by personCreate, createPerson and personUpdate; a
// change here changes all three requests.
std::vector<TCommandParam> Person() {
    return {Option(Member("person", "id", K::Text, "10001", "person id"), "personId"),
            Member("person", "name", K::Text, "Velumi", "name"),
            Member("person", "idcardNum", K::Text, "", "identity or IC card number")};
}
TCommandParam PersonId() {
    return Field("personId", K::Text, "10001", "person id");
}
TCommandParam FaceId() {
    return Field("faceId", K::Text, "10001", "face id");
}
TCommandParam EasyWay() {
    return Encoded(Field("isEasyWay", K::Bool, "true", "easy way"), TEncoding::EasyWay);
}
// Shared by findRecords and findICRecords, which differ in path and list kind. The times are plain
// text here, and "0" is sent as it stands.
std::vector<TCommandParam> Query() {
    return {Option(Field("persongId", K::Text, "10001", "person id", "personId"), "personId"),
            Field("length", K::Int, "20", "records per page"), Field("index", K::Int, "0", "page number"),
            Field("startTime", K::Text, "0", "yyyy-mm-dd hh:mm:ss, or 0 for no range"),
            Field("endTime", K::Text, "0", "yyyy-mm-dd hh:mm:ss, or 0 for no range")};
}
// The picture kinds make no difference in CommandFields, which passes the text on as given; flat
// or wrapped has to be settled before it gets there.
TCommandParam Picture(K kind, std::string_view help) {
    return Field("imgBase64", kind, "", help);
}

std::vector<TLanCommand> MakeCommands() {
    using M = TMsgMode;
    using T = TTest;
    using O = TOutMode;
    using P = TPrintRule;
    std::vector<TLanCommand> c;
    // Rows are added in the order LanCommands lists them. Their values go by position, and
    // trailing ones that a row leaves out keep the defaults of the type.
    const auto add = [&c](TLanCommand command) { c.push_back(std::move(command)); };

    // ---- device administration ----
    add({"setPassword",
         {kPost, "setPassWord"},
         {Follows(Field("oldPass", K::Text, "", "current password (default: the one given with --pass)"),
                  TFollows::TargetPass),
          Required(Field("newPass", K::Text, "", "new password"))},
         {O::Data},
         P::Rule,
         TListKind::None,
         {"设置密码"},
         "Change the terminal's password",
         true});
    // Each parameter here is a form field of its own, sent as text. The argument "geteway" keeps
    // its spelling as a name, while the wire and the option say "gateway".
    add({"setNetInfo",
         {kPost, "setNetInfo"},
         {Key(Field("isDHCPMod", K::Int, "1", "1 DHCP, 2 manual")),
          Follows(Field("ip", K::Text, "", "the terminal's new address (default: its address now)"),
                  TFollows::TargetIp),
          Key(Option(Field("geteway", K::Text, "192.168.1.1", "gateway", "gateway"), "gateway")),
          Key(Field("subnetMask", K::Text, "255.255.255.0", "subnet mask")),
          Key(Field("DNS", K::Text, "8.8.8.8", "DNS server"))},
         {},  // reData is never written: the window prints rltMsg either way
         P::RltMsg,
         TListKind::None,
         {"设置IP"},
         "Network settings"});
    // Unlike in setNetInfo, isDHCPMod travels as a JSON boolean: "0" becomes false, "1" and also
    // "2" become true. The 2 that means manual there would mean DHCP here.
    add({"setWifi",
         {kPost, "setWifi"},
         {Required(Member("wifiMsg", "ssId", K::Text, "", "network name")),
          Member("wifiMsg", "pwd", K::Text, "", "network password"),
          Encoded(Member("wifiMsg", "isDHCPMod", K::Int, "1", "0 manual, anything else DHCP"),
                  TEncoding::NonZero),
          Member("wifiMsg", "ip", K::Text, "", "address"),
          Member("wifiMsg", "gateway", K::Text, "", "gateway"),
          Member("wifiMsg", "dns", K::Text, "", "DNS server")},
         {},
         P::RltMsg,
         TListKind::None,
         {},
         "Wi-Fi settings",
         true});
    // Built ahead of its row because no wrapper sets `internal`; the same goes for reset's
    // "delete" below.
    TCommandParam timestamp =
        Follows(Field("timestamp", K::Int64, "", "the terminal's new clock"), TFollows::Now);
    timestamp.internal = true;
    // Names are compared with their case: this row is "SetTime", although its path is "setTime",
    // and LanCommand would abort on the latter.
    add({"SetTime",
         {kPost, "setTime"},
         {timestamp},
         {O::Reply},
         P::Rule,
         TListKind::None,
         {"设置时间"},
         "Set the terminal's clock to this computer's"});
    add({"restartDevice",
         {kPost, "restartDevice"},
         {},
         {},
         P::RltMsg,
         TListKind::None,
         {"重启设备"},
         "Restart the terminal",
         true});
    TCommandParam keep = Field("delete", K::Text, "false", "");
    keep.internal = true;  // the console never clears the terminal's persons
    add({"reset",
         {kPost, "device/reset", M::Reply, T::Success, true},
         {keep},
         {O::Reply},
         P::Rule,
         TListKind::None,
         {"设备重置"},
         "Factory reset",
         true});
    // Puts each parameter into the one JSON object of the field "config", so the row need not
    // repeat the field's name.
    const auto config = [](std::string_view name, K kind, std::string_view def, std::string_view help) {
        return Member("config", name, kind, def, help);
    };
    // Every member is sent each time: one not given goes out with its default here, not with what
    // the terminal has now, so changing a single setting also sends the others. The kind decides
    // the JSON type: identifyScores travels as the number 80, recStrangerTimesThreshold as the
    // string "3".
    add({"setConfig",
         {kPost, "setConfig"},
         {config("companyName", K::Text, "人脸识别", "device name"),
          config("identifyDistance", K::Int, "0",
                 "0 unlimited, 1 0.5 m, 2 1 m, 3 1.5 m, 4 2 m, 5 3 m, 6 4 m"),
          config("ttsMod", K::Int, "1", "speech synthesis: 1 on, 2 off"),
          config("serialPortMod", K::Int, "1", "1 door, 2 user id, 3 Wiegand"),
          config("showNameMod", K::Text, "{name}", "name template"),
          config("identifyScores", K::Int, "80", "score threshold"),
          config("saveIdentifyTime", K::Int, "0", "recognition interval"),
          config("isReboot", K::Bool, "true", "automatic restart"),
          config("ttsModType", K::Int, "2", "1 none, 2 speak the name, 100 custom"),
          config("ttsModContent", K::Text, "{name}", "custom announcement"),
          config("displayModType", K::Int, "1", "1 show the name, 100 custom"),
          config("displayModContent", K::Text, "{name}", "custom screen text"),
          config("comModType", K::Int, "1", "1 open, 2 nothing, 3 person id, 4 card number, 100 custom"),
          config("comModContent", K::Text, "#WG{idcardNum}#", "custom serial output"),
          config("slogan", K::Text, "", "slogan"),
          config("intro", K::Text, "", "company introduction"),
          config("recStrangerType", K::Int, "1", "strangers: 1 no, 2 yes"),
          config("recStrangerTimesThreshold", K::Text, "3", "checks before a stranger, 1 to 10"),
          config("ttsModStrangerType", K::Text, "1", "stranger voice: 1 none, 2 alarm, 100 custom"),
          config("ttsModStrangerContent", K::Text, "注意陌生人", "custom stranger announcement"),
          config("multiplayerDetection", K::Int, "1", "1 every face, 2 the largest"),
          config("recRank", K::Int, "1", "1 without liveness check, 3 with"),
          config("wg", K::Text, "#WG{idcardNum}#",
                 "Wiegand template: #WG{idcardNum}#, #WG{id}#, #34WG{idcardNum}#, #34WG{id}#"),
          config("delayTimeForCloseDoor", K::Int, "500", "door open time in ms")},
         {O::DataReread},
         P::Rule,
         TListKind::None,
         {"设置参数"},
         "Recognition parameters"});
    const auto mode = [](std::string_view name, std::string_view def, std::string_view help) {
        return Member("config", name, K::Int, def, help);
    };
    // As with setConfig, the whole object is sent each time. Giving only recModeCardEnable as 1
    // still sends recModeFaceEnable as 2, its default.
    add({"setIdentifyModel",
         {kPost, "device/setIdentifyModel"},
         {mode("recModeFaceEnable", "2", "face"), mode("recModeCardEnable", "2", "card"),
          mode("recModeCardIntf", "2", "card reader port: 1 TTL, 2 RS-232"),
          mode("recModeCardHardware", "1", "card reader type: 1 IC"),
          mode("recModeCardFaceEnable", "1", "card and face"),
          mode("recModeCardFaceIntf", "2", "its port: 1 TTL, 2 RS-232"),
          mode("recModeCardFaceHardware", "1", "its reader type: 1 IC"),
          mode("recModeIdcardFaceEnable", "1", "identity card and face"),
          mode("recModeIdcardFaceIntf", "3", "its port: 1 TTL, 2 RS-232, 3 USB"),
          mode("recModeIdcardFaceHardware", "2", "its reader model, 1 to 4"),
          mode("recCardFaceValue", "60", "identity card against face threshold, 60 to 100")},
         {O::Data},
         P::Rule,
         TListKind::None,
         {"识别模式"},
         "Identification modes (enable flags: 1 off, 2 on)"});
    add({"setScreenOrt",
         {kPost, "setScreenOrt"},
         {Field("orientation", K::Int, "1", "1 landscape, 2 portrait")},
         {O::Reply},
         P::Rule,
         TListKind::None,
         {"设置屏幕方向"},
         "Screen orientation"});
    add({"setScreenMode",
         {kPost, "device/setScreenMode"},
         {Field("screenMode", K::Int, "1", "1 traditional, 2 custom")},
         {},
         P::RltMsg,
         TListKind::None,
         {"设置模式"},
         "Large-screen mode"});
    // Two labels share this row, since setting and removing the logo are the same request with a
    // different imgBase64.
    add({"changeLogo",
         {kPost, "changeLogo"},
         {Picture(K::PictureFlat, "logo")},
         {},
         P::RltMsg,
         TListKind::None,
         {"修改Logo", "清除Logo"},
         "Logo picture; --imgBase64 -1 removes it"});
    add({"setBigScreenInfo",
         {kPost, "setBigScreenInfo"},
         {Field("info", K::Text, "Corvel", "the text; line breaks travel as CR LF")},
         {},
         P::RltMsg,
         TListKind::None,
         {"设置大屏文字展示信息"},
         "Large-screen text"});
    add({"setActScreenImg",
         {kPost, "device/setActScreenImg"},
         {Picture(K::PictureWrapped, "background")},
         {},
         P::RltMsg,
         TListKind::None,
         {"设置背景图"},
         "Background picture"});
    add({"setIdentifyCallBack",
         {kPost, "setIdentifyCallBack"},
         {Key(Field("callbackUrl", K::Text, "http://192.168.1.188:9901/attendance", "address"))},
         {O::Data},
         P::Rule,
         TListKind::None,
         {"设置识别回调"},
         "Recognition callback address"});
    // The address field is "url" here and in setImgRegCallBack, but "callbackUrl" in
    // setIdentifyCallBack.
    add({"setDeviceHeartBeat",
         {kPost, "setDeviceHeartBeat"},
         {Key(Field("url", K::Text, "http://192.168.1.188:9901/heartbeat", "address"))},
         {O::Data},
         P::Rule,
         TListKind::None,
         {"设备心跳回调"},
         "Heartbeat callback address"});
    add({"setImgRegCallBack",
         {kPost, "setImgRegCallBack"},
         {Key(Field("url", K::Text, "http://192.168.1.188:9901/imgreg", "address"))},
         {O::Data},
         P::Rule,
         TListKind::None,
         {"设备注册回调"},
         "Photo-registration callback address"});
    add({"openDoor",
         {kPost, "device/openDoorControl"},
         {},
         {},
         P::RltMsg,
         TListKind::None,
         {"远程开门"},
         "Open the door"});
    add({"getDeviceKey",
         {kGet, "getDeviceKey"},
         {},
         {O::Data},
         P::Rule,
         TListKind::None,
         {"读序列号"},
         "Read the serial number"});

    // ---- persons, faces, access rules, records ----
    add({"personCreate",
         {kPost, "person/create", M::Msg},
         Person(),
         {O::DataId, O::DataReread},
         P::Rule,
         TListKind::None,
         {"创建人员"},
         "Create a person"});
    // Easily mixed up with personCreate: the same parameters, but this path also updates a person,
    // and the reply's message mode is left at its default.
    add({"createPerson",
         {kPost, "person/createOrUpdate"},
         Person(),
         {O::DataId, O::DataReread},
         P::Rule,
         TListKind::None,
         {},
         "Create or update a person"});
    add({"personUpdate",
         {kPost, "person/update", M::Msg},
         Person(),
         {},
         P::RltMsg,
         TListKind::None,
         {"更新人员"},
         "Update a person"});
    add({"deletePerson",
         {kPost, "person/delete", M::Reply, T::Result},
         {Key(Option(Field("id", K::Text, "10001", "person id"), "personId"))},
         {},
         P::RltMsg,
         TListKind::None,
         {"删除人员"},
         "Delete a person"});
    add({"findPerson",
         {kGet, "person/find"},
         {Option(Field("id", K::Text, "10001", "person id"), "personId")},
         {O::DataReread},
         P::Rule,
         TListKind::None,
         {"查询人员"},
         "Find a person"});
    add({"faceCreate",
         {kPost, "face/create", M::Msg},
         {PersonId(), FaceId(), Picture(K::PictureFlat, "face"), EasyWay()},
         {O::Data, O::Data},
         P::FaceCreate,
         TListKind::None,
         {"创建人脸"},
         "Add a face photo"});
    // Easily mixed up with faceCreate: this one goes to createOrUpdate, has no isEasyWay and is
    // judged by T::Result.
    add({"createFace",
         {kPost, "face/createOrUpdate", M::Reply, T::Result},
         {PersonId(), FaceId(), Picture(K::PictureFlat, "face")},
         {O::Data, O::Data},
         P::Rule,
         TListKind::None,
         {},
         "Add or replace a face photo"});
    add({"faceUpdate",
         {kPost, "face/update", M::Msg},
         {PersonId(), FaceId(), Picture(K::PictureWrapped, "face"), EasyWay()},
         {},
         P::RltMsg,
         TListKind::None,
         {"更新人脸"},
         "Replace a face photo"});
    // The argument is "faceid" in lower case, the wire field "faceId"; both spellings are needed.
    add({"deleteFace",
         {kPost, "face/delete", M::Reply, T::Result},
         {Key(Option(Field("faceid", K::Text, "10001", "face id", "faceId"), "faceId"))},
         {},
         P::RltMsg,
         TListKind::None,
         {"删除人脸"},
         "Delete one face photo"});
    add({"findFace",
         {kPost, "face/find"},
         {PersonId()},
         {O::Data},
         P::Rule,
         TListKind::Faces,
         {"查询人脸"},
         "List a person's face photos"});
    // In spite of its path this row is for a person's face photos; the person is deleted by the
    // deletePerson command, through person/delete.
    add({"ClearFace",
         {kPost, "face/deletePerson"},
         {Key(PersonId())},
         {},
         P::RltMsg,
         TListKind::None,
         {"清空人脸"},
         "Delete all of a person's face photos"});
    add({"takeimgFace",
         {kPost, "face/takeImg"},
         {PersonId()},
         {},
         P::RltMsg,
         TListKind::None,
         {"设备拍照"},
         "Let the terminal take the photo"});
    add({"icCardRegist",
         {kPost, "face/icCardRegist"},
         {PersonId()},
         {O::Data},
         P::Rule,
         TListKind::None,
         {},
         "Register an IC card"});
    // Makes the slots meet in one member. Member first names the member after the parameter;
    // setting it to "passtime" afterwards lets CommandFields join passtime1 to passtime3 there, in
    // the order of the row.
    const auto slot = [](std::string_view name, std::string_view def, std::string_view help) {
        TCommandParam p = Encoded(Member("passtime", name, K::Text, def, help), TEncoding::Joined);
        p.member = "passtime";
        return p;
    };
    // With the defaults the field "passtime" carries an object whose personId is "10001" and whose
    // own member "passtime" is "00:00:00,23:59:59"; the two empty slots add nothing.
    add({"createPasstime",
         {kPost, "person/createPasstime", M::Reply, T::Result},
         {Member("passtime", "personId", K::Text, "10001", "person id"),
          slot("passtime1", "00:00:00,23:59:59", "first slot, start,end"),
          slot("passtime2", "", "second slot"), slot("passtime3", "", "third slot")},
         {},
         P::RltMsg,
         TListKind::None,
         {"设置"},
         "Daily time slots (时间段权限)"});
    add({"deletePasstime",
         {kPost, "person/deletePasstime", M::Reply, T::Result},
         {Key(PersonId())},
         {},
         P::RltMsg,
         TListKind::None,
         {"删除"},
         "Delete the time slots (时间段权限)"});
    add({"createPermissions",
         {kPost, "person/permissionsCreate", M::Reply, T::Result},
         {PersonId(), Field("time", K::Text, "2028-03-15 23:59:59", "yyyy-mm-dd hh:mm:ss")},
         {},
         P::RltMsg,
         TListKind::None,
         {"设置有效期"},
         "Validity end"});
    add({"deletePermissions",
         {kPost, "person/permissionsDelete", M::Reply, T::Result},
         {Key(PersonId())},
         {},
         P::RltMsg,
         TListKind::None,
         {"删除有效期"},
         "Delete the validity end"});
    add({"findRecords",
         {kGet, "findRecords"},
         Query(),
         {O::DataReread},
         P::Rule,
         TListKind::Records,
         {"查询记录"},
         "List recognition records"});
    add({"findICRecords",
         {kGet, "findICRecords"},
         Query(),
         {O::DataReread},
         P::Rule,
         TListKind::ICRecords,
         {"查询卡识别记录"},
         "List card records"});
    add({"deleteRecords",
         {kPost, "deleteRecords"},
         {Key(Field("time", K::Text, "2017-09-19 14:21:35", "yyyy-mm-dd hh:mm:ss"))},
         {O::Data},
         P::Rule,
         TListKind::None,
         {"删除记录(时间段)"},
         "Delete records up to a time"});
    // The default is empty and a plain field is not turned into a number, so the moment has to
    // come in as an argument, typed or from FollowingValue.
    add({"deleteRecordsByUnixTime",
         {kPost, "deleteRecordsByUnixTime"},
         {Key(Follows(
             Field("unixTime", K::Int64, "", "milliseconds on the terminal's clock (--defaults: now)"),
             TFollows::Now))},
         {O::Data},
         P::Rule,
         TListKind::None,
         {"删除记录（当前时间戳前）"},
         "Delete records before a moment"});
    return c;
}

// A whole number of `kind` as JSON; text that is none (the typed methods never give one) as 0.
Json Number(std::string_view text) {
    const auto v = ParseDecimal<std::int64_t>(text);
    return v ? Json(*v) : Json(0);
}

Json MemberValue(const TCommandParam& p, std::string_view text) {
    // Tested before the kind, because such a parameter is an Int and the switch would send its
    // number instead of a boolean.
    if (p.encoding == TEncoding::NonZero) return Json(Number(text).get<std::int64_t>() != 0);
    switch (p.kind) {
        case K::Int:
        case K::Int64:
            return Number(text);
        case K::Bool:
            // Only the exact text "true" counts; "1" or "True" gives false.
            return Json(text == "true");
        // Text goes in as a string, and an empty one stays in the object as "" instead of being
        // left out.
        default:
            return Json(std::string(text));
    }
}

}  // namespace

// Built on the first call and never changed after it, so references to its rows stay valid until
// the program ends; LanCommand's index depends on that.
const std::vector<TLanCommand>& LanCommands() {
    static const std::vector<TLanCommand> commands = MakeCommands();
    return commands;
}

const TLanCommand& LanCommand(std::string_view name) {
    // The keys are views and the values pointers into the table, so nothing is copied. Were two
    // rows to share a name, emplace would keep the first.
    static const auto byName = [] {
        std::map<std::string_view, const TLanCommand*> m;
        for (const TLanCommand& c : LanCommands()) m.emplace(c.name, &c);
        return m;
    }();
    const auto it = byName.find(name);
    // An unknown name ends the program, so this is for names fixed in code; a name typed by a user
    // has to be looked up in LanCommands first. The length is passed to printf because a view need
    // not end in a zero.
    if (it == byName.end()) {
        std::fprintf(stderr, "no LAN command '%.*s'\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
    return *it->second;
}

std::vector<TArgView> CommandFields(const TLanCommand& command, std::span<const TArgView> args,
                                    std::deque<std::string>& storage) {
    // The first argument with the parameter's name wins, and an argument that matches no parameter
    // is ignored without a word. The view returned points into the arguments or the table, so the
    // arguments have to outlive the fields as well.
    const auto value = [&args](const TCommandParam& p) -> std::string_view {
        for (const auto& [name, text] : args)
            if (name == p.name) return text;
        return p.def;
    };
    std::vector<TArgView> fields;
    std::map<std::string_view, Json> objects;  // field -> the object it carries, filled in wire order
    for (const TCommandParam& p : command.params) {
        const std::string_view text = value(p);
        if (p.member.empty()) {
            // This encoding turns "true" into "-1" and any other text into "0".
            if (p.encoding == TEncoding::EasyWay)
                fields.emplace_back(p.field, text == "true" ? "-1" : "0");
            else
                fields.emplace_back(p.field, text);
            continue;
        }
        // The first member of a field opens its object and reserves the field's place in the
        // request; later members find the object and add no second field. setWifi's six parameters
        // thus become one field.
        auto [object, fresh] = objects.try_emplace(p.field, Json::object());
        if (fresh) fields.emplace_back(p.field, std::string_view());  // its place; the text comes below
        // Looking up a missing member creates it as null, which is how the joining below knows the
        // first slot from the later ones. An empty first slot is stored as "", so a second of
        // "08:00:00,12:00:00" then gives ",08:00:00,12:00:00".
        Json& member = object->second[std::string(p.member)];
        if (p.encoding != TEncoding::Joined)
            member = MemberValue(p, text);
        else if (member.is_null())
            member = std::string(text);  // the first slot leads even when empty
        else if (!text.empty())
            member.get_ref<std::string&>() += "," + std::string(text);
    }
    // The objects are written out only now that all their members are in. The match is by field
    // name, so a row must not use one name for both a plain field and an object: the object's text
    // would replace the plain one. `storage` is a deque because adding to its end leaves earlier
    // strings where they are; in a growing vector they could move and leave the views dangling.
    for (auto& [name, text] : fields)
        if (const auto object = objects.find(name); object != objects.end())
            text = storage.emplace_back(CompactJson(object->second));
    return fields;
}

// Gives the run-time default of a parameter, or nothing when the one in the table applies.
// Password and address come back as the caller's own views; only the time is a new text and needs
// `storage`.
std::optional<std::string_view> FollowingValue(const TCommandParam& param, std::string_view ip,
                                               std::string_view pass, std::deque<std::string>& storage) {
    switch (param.follows) {
        case TFollows::Default:
            return std::nullopt;
        case TFollows::TargetPass:
            return pass;
        case TFollows::TargetIp:
            return ip;
        case TFollows::Now:
            // Read anew at each call, so a value kept from an earlier target would set the next
            // terminal's clock late by the time in between.
            return storage.emplace_back(std::to_string(DateTimeToUnixMs(NowLocal())));
    }
    // Each case above returns, so this is reached only for a value the switch does not name; it is
    // then treated as having no run-time default.
    return std::nullopt;
}

}  // namespace vantor
