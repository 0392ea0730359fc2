#include "cli/Commands.h"

#include <CLI/CLI.hpp>
#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <climits>

#include "client/PictureFile.h"
#include "client/RecordListing.h"
#include "client/Vantor.h"
#include "core/Codec.h"
#include "core/Text.h"
#include "core/TimeConv.h"

namespace vantor::cli {

namespace {

// DownloadImg's file on the terminal: --ASourceFile, or the URL's last part.
std::string DownloadSource(const TArgs& a) {
    return a.Given("ASourceFile") ? a.S("ASourceFile") : EntryFileName(a.S("ftpUrl"));
}

using K = TParamKind;

TParam Text(std::string name, std::string def, std::string help) {
    return {std::move(name), K::Text, std::move(def), std::move(help)};
}
TParam Int(std::string name, std::string def, std::string help) {
    return {std::move(name), K::Int, std::move(def), std::move(help)};
}
TParam Bool(std::string name, std::string def, std::string help) {
    return {std::move(name), K::Bool, std::move(def), std::move(help)};
}
TParam Required(TParam p) {
    p.required = true;
    return p;
}
TParam Key(TParam p) {
    p.key = true;
    return p;
}
TParam FollowsTarget(TParam p) {
    p.followsTarget = true;
    return p;
}
// A picture file and, as its alternative, the Base64 text itself.
std::vector<TParam> Picture(K kind, const std::string& what) {
    return {{"picture", kind, "", what + " picture file (.jpg, .jpeg or .bmp), sent as the window sends it"},
            Text("imgBase64", "", "the Base64 text itself instead of --picture")};
}

std::vector<TParam> Join(std::vector<TParam> a, const std::vector<TParam>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const TParam kPersonId = Text("personId", "10001", "person id");

bool ParseBool(const std::string& text, bool& out) {
    const std::string t = AsciiLower(text);
    if (t == "true" || t == "1" || t == "yes" || t == "on") {
        out = true;
        return true;
    }
    if (t == "false" || t == "0" || t == "no" || t == "off") {
        out = false;
        return true;
    }
    return false;
}

// The picture as the window's picture box keeps it: the file's own bytes, when the extension names JPEG or
// BMP and the bytes decode as that.
bool ReadPicture(const std::string& path, QByteArray& bytes, std::string& error) {
    using TFault = TPictureFile::TFault;
    TPictureFile picture = LoadPictureFile(QString::fromStdString(path));
    switch (picture.fault) {
        case TFault::Extension:
            error = "'" + path + "' is neither .jpg, .jpeg nor .bmp";
            return false;
        case TFault::Open:
            error = "cannot open '" + path + "': " + picture.systemError.toStdString();
            return false;
        case TFault::Read:
            error = "cannot read '" + path + "': " + picture.systemError.toStdString();
            return false;
        case TFault::Decode:
            error = "'" + path + "' is not a valid " + picture.decoder + " picture";
            return false;
        case TFault::None:
            break;
    }
    bytes = std::move(picture.bytes);
    return true;
}

std::vector<TCommandDef> MakeCommands() {
    std::vector<TCommandDef> c;
    auto add = [&c](std::string name, std::string help, TPrint print, std::vector<TParam> params, TRun run,
                    TListKind listing = TListKind::None) {
        c.push_back({std::move(name), std::move(help), print, listing, std::move(params), std::move(run)});
    };

    // ---- device administration ----
    add("setPassword", "Change the terminal's password (设置密码)", TPrint::Rule,
        {FollowsTarget(Text("oldPass", "", "current password (default: the one given with --pass)")),
         Required(Text("newPass", "", "new password"))},
        [](TVantor& v, const TArgs& a, const TTarget& t, std::string& out) {
            return v.Offline_setPassword(a.Given("oldPass") ? a.S("oldPass") : t.pass, a.S("newPass"), out);
        });
    add("setNetInfo", "Network settings (设置IP)", TPrint::RltMsg,
        {Key(Int("isDHCPMod", "1", "1 DHCP, 2 manual")),
         FollowsTarget(Text("ip", "", "the terminal's new address (default: its address now)")),
         Key(Text("geteway", "192.168.1.1", "gateway")),
         Key(Text("subnetMask", "255.255.255.0", "subnet mask")), Key(Text("DNS", "8.8.8.8", "DNS server"))},
        [](TVantor& v, const TArgs& a, const TTarget& t, std::string& out) {
            return v.Offline_setNetInfo(a.I("isDHCPMod"), a.Given("ip") ? a.S("ip") : t.ip, a.S("geteway"),
                                        a.S("subnetMask"), a.S("DNS"), out);
        });
    add("setWifi", "Wi-Fi settings", TPrint::RltMsg,
        {Required(Text("ssId", "", "network name")), Text("pwd", "", "network password"),
         Int("isDHCPMod", "1", "0 manual, anything else DHCP"), Text("ip", "", "address"),
         Text("gateway", "", "gateway"), Text("dns", "", "DNS server")},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_setWifi(a.S("ssId"), a.S("pwd"), a.I("isDHCPMod"), a.S("ip"), a.S("gateway"),
                                     a.S("dns"));
        });
    add("SetTime", "Set the terminal's clock to this computer's (设置时间)", TPrint::Rule, {},
        [](TVantor& v, const TArgs&, const TTarget&, std::string& out) { return v.Offline_SetTime(out); });
    add("restartDevice", "Restart the terminal (重启设备)", TPrint::RltMsg, {},
        [](TVantor& v, const TArgs&, const TTarget&, std::string&) { return v.Offline_restartDevice(); });
    add("reset", "Factory reset (设备重置)", TPrint::Rule, {},
        [](TVantor& v, const TArgs&, const TTarget&, std::string& out) { return v.Offline_reset(out); });
    add("setConfig", "Recognition parameters (设置参数)", TPrint::Rule,
        {Text("companyName", "人脸识别", "device name"),
         Int("identifyDistance", "0", "0 unlimited, 1 0.5 m, 2 1 m, 3 1.5 m, 4 2 m, 5 3 m, 6 4 m"),
         Int("ttsMod", "1", "speech synthesis: 1 on, 2 off"),
         Int("serialPortMod", "1", "1 door, 2 user id, 3 Wiegand"),
         Text("showNameMod", "{name}", "name template"),
         Int("identifyScores", "80", "score threshold"),
         Int("saveIdentifyTime", "0", "recognition interval"),
         Bool("isReboot", "true", "automatic restart"),
         Int("ttsModType", "2", "1 none, 2 speak the name, 100 custom"),
         Text("ttsModContent", "{name}", "custom announcement"),
         Int("displayModType", "1", "1 show the name, 100 custom"),
         Text("displayModContent", "{name}", "custom screen text"),
         Int("comModType", "1", "1 open, 2 nothing, 3 person id, 4 card number, 100 custom"),
         Text("comModContent", "#WG{idcardNum}#", "custom serial output"),
         Text("slogan", "", "slogan"),
         Text("intro", "", "company introduction"),
         Int("recStrangerType", "1", "strangers: 1 no, 2 yes"),
         Text("recStrangerTimesThreshold", "3", "checks before a stranger, 1 to 10"),
         Text("ttsModStrangerType", "1", "stranger voice: 1 none, 2 alarm, 100 custom"),
         Text("ttsModStrangerContent", "注意陌生人", "custom stranger announcement"),
         Int("multiplayerDetection", "1", "1 every face, 2 the largest"),
         Int("recRank", "1", "1 without liveness check, 3 with"),
         Text("wg", "#WG{idcardNum}#",
              "Wiegand template: #WG{idcardNum}#, #WG{id}#, #34WG{idcardNum}#, #34WG{id}#"),
         Int("delayTimeForCloseDoor", "500", "door open time in ms")},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_setConfig(
                "", a.S("companyName"), a.I("identifyDistance"), a.I("ttsMod"), a.I("serialPortMod"),
                a.S("showNameMod"), a.I("identifyScores"), a.I("saveIdentifyTime"), a.B("isReboot"),
                a.I("ttsModType"), a.S("ttsModContent"), a.I("displayModType"), a.S("displayModContent"),
                a.I("comModType"), a.S("comModContent"), a.S("slogan"), a.S("intro"), a.I("recStrangerType"),
                a.S("recStrangerTimesThreshold"), a.S("ttsModStrangerType"), a.S("ttsModStrangerContent"),
                a.I("multiplayerDetection"), a.I("recRank"), a.S("wg"), a.I("delayTimeForCloseDoor"), out);
        });
    add("setIdentifyModel", "Identification modes (识别模式; enable flags: 1 off, 2 on)", TPrint::Rule,
        {Int("recModeFaceEnable", "2", "face"), Int("recModeCardEnable", "2", "card"),
         Int("recModeCardIntf", "2", "card reader port: 1 TTL, 2 RS-232"),
         Int("recModeCardHardware", "1", "card reader type: 1 IC"),
         Int("recModeCardFaceEnable", "1", "card and face"),
         Int("recModeCardFaceIntf", "2", "its port: 1 TTL, 2 RS-232"),
         Int("recModeCardFaceHardware", "1", "its reader type: 1 IC"),
         Int("recModeIdcardFaceEnable", "1", "identity card and face"),
         Int("recModeIdcardFaceIntf", "3", "its port: 1 TTL, 2 RS-232, 3 USB"),
         Int("recModeIdcardFaceHardware", "2", "its reader model, 1 to 4"),
         Int("recCardFaceValue", "60", "identity card against face threshold, 60 to 100")},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_setIdentifyModel(
                a.I("recModeFaceEnable"), a.I("recModeCardEnable"), a.I("recModeCardIntf"),
                a.I("recModeCardHardware"), a.I("recModeCardFaceEnable"), a.I("recModeCardFaceIntf"),
                a.I("recModeCardFaceHardware"), a.I("recModeIdcardFaceEnable"), a.I("recModeIdcardFaceIntf"),
                a.I("recModeIdcardFaceHardware"), a.I("recCardFaceValue"), out);
        });
    add("setScreenOrt", "Screen orientation (设置屏幕方向)", TPrint::Rule,
        {Int("orientation", "1", "1 landscape, 2 portrait")},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_setScreenOrt(a.I("orientation"), out);
        });
    add("setScreenMode", "Large-screen mode (设置模式)", TPrint::RltMsg,
        {Int("screenMode", "1", "1 traditional, 2 custom")},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_setScreenMode(a.I("screenMode"));
        });
    add("changeLogo", "Logo picture (修改Logo); --imgBase64 -1 removes it (清除Logo)", TPrint::RltMsg,
        Picture(K::PictureFlat, "logo"), [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_changeLogo(a.S("imgBase64"));
        });
    add("setBigScreenInfo", "Large-screen text (设置大屏文字展示信息)", TPrint::RltMsg,
        {Text("info", "Corvel", "the text; line breaks travel as CR LF")},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_setBigScreenInfo(a.S("info"));
        });
    add("setActScreenImg", "Background picture (设置背景图)", TPrint::RltMsg,
        Picture(K::PictureWrapped, "background"),
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_setActScreenImg(a.S("imgBase64"));
        });
    add("setIdentifyCallBack", "Recognition callback address (设置识别回调)", TPrint::Rule,
        {Key(Text("callbackUrl", "http://192.168.1.188:9901/attendance", "address"))},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_setIdentifyCallBack(a.S("callbackUrl"), out);
        });
    add("setDeviceHeartBeat", "Heartbeat callback address (设备心跳回调)", TPrint::Rule,
        {Key(Text("url", "http://192.168.1.188:9901/heartbeat", "address"))},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_setDeviceHeartBeat(a.S("url"), out);
        });
    add("setImgRegCallBack", "Photo-registration callback address (设备注册回调)", TPrint::Rule,
        {Key(Text("url", "http://192.168.1.188:9901/imgreg", "address"))},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_setImgRegCallBack(a.S("url"), out);
        });
    add("openDoor", "Open the door (远程开门)", TPrint::RltMsg, {},
        [](TVantor& v, const TArgs&, const TTarget&, std::string&) { return v.Offline_openDoor(); });
    add("getDeviceKey", "Read the serial number (读序列号)", TPrint::Rule, {},
        [](TVantor& v, const TArgs&, const TTarget&, std::string& out) {
            return v.Offline_getDeviceKey(out);
        });

    // ---- persons, faces, access rules, records ----
    const std::vector<TParam> person = {Text("id", "10001", "person id"), Text("name", "Velumi", "name"),
                                        Text("idcardNum", "", "identity or IC card number")};
    add("personCreate", "Create a person (创建人员)", TPrint::Rule, person,
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            std::string guid;
            return v.Offline_personCreate(a.S("id"), a.S("name"), a.S("idcardNum"), guid, out);
        });
    add("createPerson", "Create or update a person", TPrint::Rule, person,
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            std::string guid;
            return v.Offline_createPerson(a.S("id"), a.S("name"), a.S("idcardNum"), guid, out);
        });
    add("personUpdate", "Update a person (更新人员)", TPrint::RltMsg, person,
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_personUpdate(a.S("id"), a.S("name"), a.S("idcardNum"));
        });
    add("deletePerson", "Delete a person (删除人员)", TPrint::RltMsg, {Key(Text("id", "10001", "person id"))},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_deletePerson(a.S("id"));
        });
    add("findPerson", "Find a person (查询人员)", TPrint::Rule, {Text("id", "10001", "person id")},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_findPerson(a.S("id"), out);
        });
    const std::vector<TParam> face = {kPersonId, Text("faceId", "10001", "face id")};
    add("faceCreate", "Add a face photo (创建人脸)", TPrint::FaceCreate,
        Join(Join(face, Picture(K::PictureFlat, "face")), {Bool("isEasyWay", "true", "easy way")}),
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            std::string faceGuid;
            return v.Offline_faceCreate(a.S("personId"), a.S("faceId"), a.S("imgBase64"), faceGuid, out,
                                        a.B("isEasyWay"));
        });
    add("createFace", "Add or replace a face photo", TPrint::Rule,
        Join(face, Picture(K::PictureFlat, "face")),
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            std::string faceGuid;
            return v.Offline_createFace(a.S("personId"), a.S("faceId"), a.S("imgBase64"), faceGuid, out);
        });
    add("faceUpdate", "Replace a face photo (更新人脸)", TPrint::RltMsg,
        Join(Join(face, Picture(K::PictureWrapped, "face")), {Bool("isEasyWay", "true", "easy way")}),
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_faceUpdate(a.S("personId"), a.S("faceId"), a.S("imgBase64"), a.B("isEasyWay"));
        });
    add("deleteFace", "Delete one face photo (删除人脸)", TPrint::RltMsg,
        {Key(Text("faceid", "10001", "face id"))},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_deleteFace(a.S("faceid"));
        });
    add(
        "findFace", "List a person's face photos (查询人脸)", TPrint::Rule, {kPersonId},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_findFace(a.S("personId"), out);
        },
        TListKind::Faces);
    add("ClearFace", "Delete all of a person's face photos (清空人脸)", TPrint::RltMsg, {Key(kPersonId)},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_ClearFace(a.S("personId"));
        });
    add("takeimgFace", "Let the terminal take the photo (设备拍照)", TPrint::RltMsg, {kPersonId},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_takeimgFace(a.S("personId"));
        });
    add("icCardRegist", "Register an IC card", TPrint::Rule, {kPersonId},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_icCardRegist(a.S("personId"), out);
        });
    add("createPasstime", "Daily time slots (时间段权限 设置)", TPrint::RltMsg,
        {kPersonId, Text("passtime1", "00:00:00,23:59:59", "first slot, start,end"),
         Text("passtime2", "", "second slot"), Text("passtime3", "", "third slot")},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_createPasstime(a.S("personId"), a.S("passtime1"), a.S("passtime2"),
                                            a.S("passtime3"));
        });
    add("deletePasstime", "Delete the time slots (时间段权限 删除)", TPrint::RltMsg, {Key(kPersonId)},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_deletePasstime(a.S("personId"));
        });
    add("createPermissions", "Validity end (设置有效期)", TPrint::RltMsg,
        {kPersonId, Text("time", "2028-03-15 23:59:59", "yyyy-mm-dd hh:mm:ss")},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_createPermissions(a.S("personId"), a.S("time"));
        });
    add("deletePermissions", "Delete the validity end (删除有效期)", TPrint::RltMsg, {Key(kPersonId)},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string&) {
            return v.Offline_deletePermissions(a.S("personId"));
        });
    const std::vector<TParam> query = {
        Text("persongId", "10001", "person id"), Int("length", "20", "records per page"),
        Int("index", "0", "page number"), Text("startTime", "0", "yyyy-mm-dd hh:mm:ss, or 0 for no range"),
        Text("endTime", "0", "yyyy-mm-dd hh:mm:ss, or 0 for no range")};
    add(
        "findRecords", "List recognition records (查询记录)", TPrint::Rule, query,
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_findRecords(a.S("persongId"), a.I("length"), a.I("index"), a.S("startTime"),
                                         a.S("endTime"), out);
        },
        TListKind::Records);
    add(
        "findICRecords", "List card records (查询卡识别记录)", TPrint::Rule, query,
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_findICRecords(a.S("persongId"), a.I("length"), a.I("index"), a.S("startTime"),
                                           a.S("endTime"), out);
        },
        TListKind::ICRecords);
    add("deleteRecords", "Delete records up to a time (删除记录(时间段))", TPrint::Rule,
        {Key(Text("time", "2017-09-19 14:21:35", "yyyy-mm-dd hh:mm:ss"))},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            return v.Offline_deleteRecords(a.S("time"), out);
        });
    add("deleteRecordsByUnixTime", "Delete records before a moment (删除记录（当前时间戳前）)", TPrint::Rule,
        {Key(FollowsTarget(
            {"unixTime", K::Int64, "", "milliseconds on the terminal's clock (--defaults: now)"}))},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            const std::int64_t ms = a.Given("unixTime") ? a.L("unixTime") : DateTimeToUnixMs(NowLocal());
            return v.Offline_deleteRecordsByUnixTime(ms, out);
        });
    add("DownloadImg", "Fetch one picture over FTP", TPrint::Download,
        {Required(Text("ftpUrl", "", "the picture's URL as the terminal gives it")),
         FollowsTarget(Text("ASourceFile", "", "file name on the terminal (default: the URL's last part)")),
         FollowsTarget(Text("ADestFile", "", "local file (default: the source file's name, here)"))},
        [](TVantor& v, const TArgs& a, const TTarget&, std::string& out) {
            const std::string source = DownloadSource(a);
            out = a.Given("ADestFile") ? a.S("ADestFile") : source;
            return v.Offline_DownloadImg(a.S("ftpUrl"), source, out);
        });
    return c;
}

CLI::Validator WholeNumber(std::int64_t lo, std::int64_t hi) {
    return CLI::Validator(
        [lo, hi](std::string& value) -> std::string {
            std::int64_t ignored = 0;
            if (ParseWhole(value, ignored, lo, hi)) return {};
            return "'" + value + "' is not a whole number" +
                   (lo == INT_MIN ? std::string(" (32-bit)") : std::string());
        },
        "");
}

const CLI::Validator kTruth(
    [](std::string& value) -> std::string {
        bool ignored = false;
        return ParseBool(value, ignored) ? std::string() : "'" + value + "' is neither true nor false";
    },
    "");

}  // namespace

bool ParseWhole(const std::string& text, std::int64_t& out, std::int64_t lo, std::int64_t hi) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    const auto v = ParseDecimal<std::int64_t>(std::string_view(text.data() + b, e - b));
    if (!v || *v < lo || *v > hi) return false;
    out = *v;
    return true;
}

const std::string& TArgs::S(const std::string& name) const {
    static const std::string kEmpty;
    const auto it = values.find(name);
    return it == values.end() ? kEmpty : it->second;
}

int TArgs::I(const std::string& name) const {
    std::int64_t v = 0;
    ParseWhole(S(name), v, INT_MIN, INT_MAX);
    return static_cast<int>(v);
}

std::int64_t TArgs::L(const std::string& name) const {
    std::int64_t v = 0;
    ParseWhole(S(name), v, INT64_MIN, INT64_MAX);
    return v;
}

bool TArgs::B(const std::string& name) const {
    bool v = false;
    ParseBool(S(name), v);
    return v;
}

const std::vector<TCommandDef>& Commands() {
    static const std::vector<TCommandDef> commands = MakeCommands();
    return commands;
}

std::vector<std::unique_ptr<TBoundCommand>> AddCommands(CLI::App& parent, bool withDownload) {
    std::vector<std::unique_ptr<TBoundCommand>> bound;
    for (const TCommandDef& def : Commands()) {
        auto b = std::make_unique<TBoundCommand>();
        b->def = &def;
        b->app = parent.add_subcommand(def.name, def.help);
        for (const TParam& p : def.params) {
            std::string& slot = b->args.values[p.name];
            slot = p.def;
            CLI::Option* o = b->app->add_option("--" + p.name, slot,
                                                p.key ? p.help + " (needed unless --defaults)" : p.help);
            if (!p.followsTarget && !p.def.empty()) o->capture_default_str();
            if (p.required) o->required();
            switch (p.kind) {
                case K::Int:
                    o->check(WholeNumber(INT_MIN, INT_MAX))->type_name("INT");
                    break;
                case K::Int64:
                    o->check(WholeNumber(INT64_MIN, INT64_MAX))->type_name("INT");
                    break;
                case K::Bool:
                    o->check(kTruth)->type_name("BOOL");
                    break;
                case K::PictureFlat:
                case K::PictureWrapped:
                    o->type_name("FILE");
                    break;
                case K::Text:
                    o->type_name("TEXT");
                    break;
            }
        }
        if (withDownload && def.listing != TListKind::None)
            b->app->add_option("--download", b->downloadDir, "fetch every picture into this folder")
                ->type_name("DIR");
        bound.push_back(std::move(b));
    }
    return bound;
}

bool PrepareArgs(TBoundCommand& bound, std::string& error) {
    TArgs& args = bound.args;
    for (const TParam& p : bound.def->params)
        if (bound.app->count("--" + p.name) > 0) args.given.insert(p.name);
    if (!bound.defaults) {
        std::string missing;
        for (const TParam& p : bound.def->params)
            if (p.key && !args.Given(p.name)) missing += (missing.empty() ? "--" : ", --") + p.name;
        if (!missing.empty()) {
            error = bound.def->name + " changes what the terminal keeps: give " + missing +
                    " (or --defaults to take the window's values)";
            return false;
        }
    }
    for (const TParam& p : bound.def->params) {
        if (p.kind != K::PictureFlat && p.kind != K::PictureWrapped) continue;
        const bool file = args.Given(p.name), text = args.Given("imgBase64");
        if (file && text) {
            error = "--picture and --imgBase64 exclude each other";
            return false;
        }
        if (!file && !text) {
            error = bound.def->name + " needs --picture FILE or --imgBase64 TEXT";
            return false;
        }
        if (!file) continue;
        QByteArray bytes;
        std::string why;
        if (!ReadPicture(args.S(p.name), bytes, why)) {
            error = "--picture: " + why;
            return false;
        }
        const std::string_view view(bytes.constData(), static_cast<size_t>(bytes.size()));
        args.values["imgBase64"] = p.kind == K::PictureFlat ? Base64Flat(view) : Base64Wrapped(view);
    }
    if (args.values.count("info")) args.values["info"] = CrLfLines(args.values["info"]);
    if (bound.def->name == "DownloadImg") {
        const std::string source = DownloadSource(args);
        if (!args.Given("ADestFile") && !PlainFileName(source)) {
            error = "--ftpUrl names no file; give --ASourceFile and --ADestFile";
            return false;
        }
    }
    return true;
}

}  // namespace vantor::cli
