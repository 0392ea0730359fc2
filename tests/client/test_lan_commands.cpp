// Every LAN command against the fake terminal: the exact request it sends and what it makes of four
// replies (plain success, refusal, and replies that pass only one of the two tests).
#include <QtTest>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FakeServer.h"
#include "client/Vantor.h"
#include "core/TimeConv.h"

using testsupport::FakeServer;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

// A loopback address, handed both to the fake server and to the client, so the requests in these
// tests stay on this machine.
const std::string kTerminal = "127.0.0.10";
// The `&` and the space are there on purpose: a pass sent unescaped would cut the form body in two
// at the `&`, and the space is written differently in a form and in a query.
const std::string kPass = "p&w 1";  // form: p%26w+1, query: p%26w%201
// GET targets are compared as raw text, so the expected query needs the pass already escaped, with
// %20 for the space and not the `+` of a form.
const std::string kQueryPass = "p%26w%201";
// Not empty, so that a command which merely clears its out-parameter is noticed, and different
// from each other, so that `a` and `b` cannot be mixed up.
const std::string kUntouchedA = "caller's A", kUntouchedB = "caller's B";

// What an out-parameter receives when the command succeeds.
enum class Out { Untouched, Data, Reread, DataId, Reply, ReplyAlways };
// Selects which flag of Reply decides the expected return value: `success` or `result`.
enum class Test { Success, Result };
// What `rltMsg` must hold after the call: the whole reply as compact JSON (Reply) or just its
// `msg` member (Msg).
enum class Mode { Reply, Msg };

// One command with fixed arguments, the request it must send and the way it must read a reply.
// Rows are filled in by position, so a row may stop early and take the defaults, as openDoor does,
// but one that needs a later field has to spell out those before it: setPassword names Mode::Reply
// and Test::Success just to reach Out::Data.
struct Case {
    const char* name;
    // Gets both strings whether or not the command has out-parameters. A lambda that ignores one
    // leaves the caller's text in it, which is what Out::Untouched expects.
    std::function<bool(TVantor&, std::string&, std::string&)> call;
    const char* method;
    // Compared as exact text, so the order of the query parameters and their escaping both count.
    std::string target;  // path, and the whole query for GET
    // Order matters here too, because the pairs are compared after being joined in sequence.
    Pairs fields;        // the decoded form, `pass` first; empty for GET
    Mode mode = Mode::Reply;
    Test test = Test::Success;
    // Expectations for the first and the second string passed to `call`. Untouched means the
    // caller's text must survive a success as well as a failure.
    Out a = Out::Untouched, b = Out::Untouched;
};

// Builds the expected body of a POST. `Form({})` gives a body with the pass alone, as
// restartDevice and openDoor send it.
Pairs Form(Pairs own) {
    own.insert(own.begin(), {"pass", kPass});
    return own;
}

// The 24-member object, with every value distinct so that a swapped parameter shows.
const char* const kConfigText =
    "{\"comModContent\":\"#WG{idcardNum}#\",\"comModType\":6,\"companyName\":\"大门 A&B\","
    "\"delayTimeForCloseDoor\":500,\"displayModContent\":\"{name} 您好\",\"displayModType\":1,"
    "\"identifyDistance\":4,\"identifyScores\":80,\"intro\":\"say \\\"hi\\\"\\\\\",\"isReboot\":false,"
    "\"multiplayerDetection\":8,\"recRank\":9,\"recStrangerTimesThreshold\":\"3\",\"recStrangerType\":7,"
    "\"saveIdentifyTime\":5,\"serialPortMod\":3,\"showNameMod\":\"{name}\",\"slogan\":\"\",\"ttsMod\":2,"
    "\"ttsModContent\":\"欢迎{name}\",\"ttsModStrangerContent\":\"注意陌生人\",\"ttsModStrangerType\":"
    "\"100\","
    "\"ttsModType\":100,\"wg\":\"#34WG{id}#\"}";

// The numbers 1 to 10 and 75 are the arguments of the setIdentifyModel row in call order, so a
// wrong value names the argument that went astray: `recModeIdcardFaceIntf` must come from the
// ninth. The keys are in alphabetical order, and since the JSON is compared as text, that order is
// part of the expectation.
const char* const kIdentifyText =
    "{\"recCardFaceValue\":75,\"recModeCardEnable\":2,\"recModeCardFaceEnable\":5,"
    "\"recModeCardFaceHardware\":7,"
    "\"recModeCardFaceIntf\":6,\"recModeCardHardware\":4,\"recModeCardIntf\":3,\"recModeFaceEnable\":1,"
    "\"recModeIdcardFaceEnable\":8,\"recModeIdcardFaceHardware\":10,\"recModeIdcardFaceIntf\":9}";

// Holds `/`, `+`, `=` and a line break, which the form must all escape. A `+` sent raw would be
// decoded as a space and fail the comparison; the others would be refused by DecodeForm.
const char* const kPicture = "/9j/4AAQ+Skz\r\nRg==";  // wrapped Base64 travels as it is

// The table is built on the first call and kept, so commands_data() and commands() see the same
// rows and can pass them around by index.
const std::vector<Case>& Cases() {
    using S = std::string;
    // All rows run against one client that is initialised once. The setPassword row comes first
    // and sends "new&2", yet the rows after it still expect kPass, so the command must not switch
    // the client to the new password.
    static const std::vector<Case> cases = {
        // ---- device administration: reply mode, success test ----
        {"setPassword", [](TVantor& v, S& a, S&) { return v.Offline_setPassword("old 1", "new&2", a); },
         "POST", "/setPassWord", Form({{"oldPass", "old 1"}, {"newPass", "new&2"}}), Mode::Reply,
         Test::Success, Out::Data},
        {"setNetInfo without DNS",
         [](TVantor& v, S& a, S&) {
             // With an empty DNS argument the form must have no `DNS` pair at all, not one with an
             // empty value. The row names no Out, so `a` must keep its text even on success.
             return v.Offline_setNetInfo(1, "192.168.1.9", "192.168.1.1", "255.255.255.0", "", a);
         },
         "POST", "/setNetInfo",
         Form({{"isDHCPMod", "1"},
               {"ip", "192.168.1.9"},
               {"gateway", "192.168.1.1"},
               {"subnetMask", "255.255.255.0"}})},
        {"setNetInfo manual",
         [](TVantor& v, S& a, S&) {
             // With a DNS value given, the pair is expected last, after `subnetMask`.
             return v.Offline_setNetInfo(2, "10.0.0.2", "10.0.0.1", "255.0.0.0", "8.8.8.8", a);
         },
         "POST", "/setNetInfo",
         Form({{"isDHCPMod", "2"},
               {"ip", "10.0.0.2"},
               {"gateway", "10.0.0.1"},
               {"subnetMask", "255.0.0.0"},
               {"DNS", "8.8.8.8"}})},
        {"setWifi DHCP",
         [](TVantor& v, S&, S&) { return v.Offline_setWifi("home net", "pw=1", 2, "", "", "8.8.8.8"); },
         "POST", "/setWifi",
         Form({{"wifiMsg",
                "{\"dns\":\"8.8.8.8\",\"gateway\":\"\",\"ip\":\"\",\"isDHCPMod\":true,\"pwd\":\"pw=1\","
                "\"ssId\":\"home "
                "net\"}"}})},
        {"setWifi manual",
         [](TVantor& v, S&, S&) { return v.Offline_setWifi("s", "", 0, "10.0.0.5", "10.0.0.1", "10.0.0.1"); },
         "POST", "/setWifi",
         Form({{"wifiMsg",
                "{\"dns\":\"10.0.0.1\",\"gateway\":\"10.0.0.1\",\"ip\":\"10.0.0.5\",\"isDHCPMod\":false,"
                "\"pwd\":\"\","
                "\"ssId\":\"s\"}"}})},
        // The timestamp is checked against the clock separately.
        {"SetTime", [](TVantor& v, S& a, S&) { return v.Offline_SetTime(a); }, "POST", "/setTime",
         Form({{"timestamp", "*"}}), Mode::Reply, Test::Success, Out::Reply},
        {"restartDevice", [](TVantor& v, S&, S&) { return v.Offline_restartDevice(); }, "POST",
         "/restartDevice", Form({})},
        {"reset", [](TVantor& v, S& a, S&) { return v.Offline_reset(a); }, "POST", "/device/reset",
         Form({{"delete", "false"}}), Mode::Reply, Test::Success, Out::ReplyAlways},
        {"setConfig",
         [](TVantor& v, S& a, S&) {
             // The argument order is not the key order of kConfigText: the 4, 2 and 3 here become
             // `identifyDistance`, `ttsMod` and `serialPortMod`. The first argument must not
             // appear in the JSON. The number 100 goes to `ttsModType` and the string "100" to
             // `ttsModStrangerType`, so quoting is checked as well, and the empty slogan is still
             // sent as "".
             return v.Offline_setConfig("not sent", "大门 A&B", 4, 2, 3, "{name}", 80, 5, false, 100,
                                        "欢迎{name}", 1, "{name} 您好", 6, "#WG{idcardNum}#", "",
                                        "say \"hi\"\\", 7, "3", "100", "注意陌生人", 8, 9, "#34WG{id}#", 500,
                                        a);
         },
         "POST", "/setConfig", Form({{"config", kConfigText}}), Mode::Reply, Test::Success, Out::Reread},
        {"setIdentifyModel",
         [](TVantor& v, S& a, S&) {
             // The eleventh argument, 75, comes first in the JSON as `recCardFaceValue`; the ten
             // before it are the mode settings.
             return v.Offline_setIdentifyModel(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 75, a);
         },
         "POST", "/device/setIdentifyModel", Form({{"config", kIdentifyText}}), Mode::Reply, Test::Success,
         Out::Data},
        {"setScreenOrt", [](TVantor& v, S& a, S&) { return v.Offline_setScreenOrt(2, a); }, "POST",
         "/setScreenOrt", Form({{"orientation", "2"}}), Mode::Reply, Test::Success, Out::Reply},
        {"setScreenMode", [](TVantor& v, S&, S&) { return v.Offline_setScreenMode(1); }, "POST",
         "/device/setScreenMode", Form({{"screenMode", "1"}})},
        {"changeLogo remove", [](TVantor& v, S&, S&) { return v.Offline_changeLogo("-1"); }, "POST",
         "/changeLogo", Form({{"imgBase64", "-1"}})},
        {"changeLogo picture", [](TVantor& v, S&, S&) { return v.Offline_changeLogo(kPicture); }, "POST",
         "/changeLogo", Form({{"imgBase64", kPicture}})},
        {"setBigScreenInfo",
         [](TVantor& v, S&, S&) { return v.Offline_setBigScreenInfo("line 1\r\nline 2 & x=y"); }, "POST",
         "/setBigScreenInfo", Form({{"info", "line 1\r\nline 2 & x=y"}})},
        {"setActScreenImg", [](TVantor& v, S&, S&) { return v.Offline_setActScreenImg(kPicture); }, "POST",
         "/device/setActScreenImg", Form({{"imgBase64", kPicture}})},
        {"setIdentifyCallBack",
         [](TVantor& v, S& a, S&) {
             // This URL has a query of its own. If its `&` were not escaped, `b=2` would be
             // decoded as a separate pair and the comparison would fail.
             return v.Offline_setIdentifyCallBack("http://10.0.0.7:9901/cb?a=1&b=2", a);
         },
         "POST", "/setIdentifyCallBack", Form({{"callbackUrl", "http://10.0.0.7:9901/cb?a=1&b=2"}}),
         Mode::Reply, Test::Success, Out::Data},
        {"setDeviceHeartBeat",
         [](TVantor& v, S& a, S&) { return v.Offline_setDeviceHeartBeat("http://10.0.0.7/hb", a); }, "POST",
         "/setDeviceHeartBeat", Form({{"url", "http://10.0.0.7/hb"}}), Mode::Reply, Test::Success, Out::Data},
        {"setImgRegCallBack",
         [](TVantor& v, S& a, S&) { return v.Offline_setImgRegCallBack("http://10.0.0.7/reg", a); }, "POST",
         "/setImgRegCallBack", Form({{"url", "http://10.0.0.7/reg"}}), Mode::Reply, Test::Success, Out::Data},
        {"openDoor", [](TVantor& v, S&, S&) { return v.Offline_openDoor(); }, "POST",
         "/device/openDoorControl", Form({})},
        {"getDeviceKey",
         [](TVantor& v, S& a, S&) { return v.Offline_getDeviceKey(a); },
         "GET",
         "/getDeviceKey?pass=" + kQueryPass,
         {},
         Mode::Reply,
         Test::Success,
         Out::Data},

        // ---- persons ----
        {"personCreate",
         [](TVantor& v, S& a, S& b) { return v.Offline_personCreate("10001", "Velumi", "", a, b); }, "POST",
         "/person/create", Form({{"person", "{\"id\":\"10001\",\"idcardNum\":\"\",\"name\":\"Velumi\"}"}}),
         Mode::Msg, Test::Success, Out::DataId, Out::Reread},
        {"createPerson",
         [](TVantor& v, S& a, S& b) { return v.Offline_createPerson("10001", "Velumi", "", a, b); }, "POST",
         "/person/createOrUpdate",
         Form({{"person", "{\"id\":\"10001\",\"idcardNum\":\"\",\"name\":\"Velumi\"}"}}), Mode::Reply,
         Test::Success, Out::DataId, Out::Reread},
        {"personUpdate",
         [](TVantor& v, S&, S&) { return v.Offline_personUpdate("10001", "张 三", "IC 9&1"); }, "POST",
         "/person/update",
         Form({{"person", "{\"id\":\"10001\",\"idcardNum\":\"IC 9&1\",\"name\":\"张 三\"}"}}), Mode::Msg},
        {"deletePerson", [](TVantor& v, S&, S&) { return v.Offline_deletePerson("10001"); }, "POST",
         "/person/delete", Form({{"id", "10001"}}), Mode::Reply, Test::Result},
        {"findPerson",
         [](TVantor& v, S& a, S&) { return v.Offline_findPerson("10 01&x", a); },
         "GET",
         "/person/find?pass=" + kQueryPass + "&id=10%2001%26x",
         {},
         Mode::Reply,
         Test::Success,
         Out::Reread},

        // ---- faces ----
        {"faceCreate easy",
         [](TVantor& v, S& a, S& b) { return v.Offline_faceCreate("10001", "f1", kPicture, a, b, true); },
         "POST", "/face/create",
         Form({{"personId", "10001"}, {"faceId", "f1"}, {"imgBase64", kPicture}, {"isEasyWay", "-1"}}),
         Mode::Msg, Test::Success, Out::Data, Out::Data},
        {"faceCreate not easy",
         [](TVantor& v, S& a, S& b) { return v.Offline_faceCreate("10001", "f1", kPicture, a, b, false); },
         "POST", "/face/create",
         Form({{"personId", "10001"}, {"faceId", "f1"}, {"imgBase64", kPicture}, {"isEasyWay", "0"}}),
         Mode::Msg, Test::Success, Out::Data, Out::Data},
        {"createFace",
         [](TVantor& v, S& a, S& b) { return v.Offline_createFace("10001", "f1", kPicture, a, b); }, "POST",
         "/face/createOrUpdate", Form({{"personId", "10001"}, {"faceId", "f1"}, {"imgBase64", kPicture}}),
         Mode::Reply, Test::Result, Out::Data, Out::Data},
        {"faceUpdate easy",
         [](TVantor& v, S&, S&) { return v.Offline_faceUpdate("10001", "f2", kPicture, true); }, "POST",
         "/face/update",
         Form({{"personId", "10001"}, {"faceId", "f2"}, {"imgBase64", kPicture}, {"isEasyWay", "-1"}}),
         Mode::Msg},
        {"faceUpdate not easy",
         [](TVantor& v, S&, S&) { return v.Offline_faceUpdate("10001", "f2", kPicture, false); }, "POST",
         "/face/update",
         Form({{"personId", "10001"}, {"faceId", "f2"}, {"imgBase64", kPicture}, {"isEasyWay", "0"}}),
         Mode::Msg},
        {"deleteFace", [](TVantor& v, S&, S&) { return v.Offline_deleteFace("f1"); }, "POST", "/face/delete",
         Form({{"faceId", "f1"}}), Mode::Reply, Test::Result},
        {"findFace", [](TVantor& v, S& a, S&) { return v.Offline_findFace("10001", a); }, "POST",
         "/face/find", Form({{"personId", "10001"}}), Mode::Reply, Test::Success, Out::Data},
        {"ClearFace", [](TVantor& v, S&, S&) { return v.Offline_ClearFace("10001"); }, "POST",
         "/face/deletePerson", Form({{"personId", "10001"}})},
        {"takeimgFace", [](TVantor& v, S&, S&) { return v.Offline_takeimgFace("10001"); }, "POST",
         "/face/takeImg", Form({{"personId", "10001"}})},
        {"icCardRegist", [](TVantor& v, S& a, S&) { return v.Offline_icCardRegist("10001", a); }, "POST",
         "/face/icCardRegist", Form({{"personId", "10001"}}), Mode::Reply, Test::Success, Out::Data},

        // ---- access rules ----
        {"createPasstime first and third",
         [](TVantor& v, S&,
            S&) { return v.Offline_createPasstime("10001", "00:00:00,23:59:59", "", "08:00:00,12:00:00"); },
         "POST", "/person/createPasstime",
         Form(
             {{"passtime", "{\"passtime\":\"00:00:00,23:59:59,08:00:00,12:00:00\",\"personId\":\"10001\"}"}}),
         Mode::Reply, Test::Result},
        {"createPasstime empty first",
         [](TVantor& v, S&, S&) { return v.Offline_createPasstime("10001", "", "08:00:00,12:00:00", ""); },
         "POST", "/person/createPasstime",
         Form({{"passtime", "{\"passtime\":\",08:00:00,12:00:00\",\"personId\":\"10001\"}"}}), Mode::Reply,
         Test::Result},
        {"deletePasstime", [](TVantor& v, S&, S&) { return v.Offline_deletePasstime("10001"); }, "POST",
         "/person/deletePasstime", Form({{"personId", "10001"}}), Mode::Reply, Test::Result},
        {"createPermissions",
         [](TVantor& v, S&, S&) { return v.Offline_createPermissions("10001", "2030-12-31 23:59:59"); },
         "POST", "/person/permissionsCreate", Form({{"personId", "10001"}, {"time", "2030-12-31 23:59:59"}}),
         Mode::Reply, Test::Result},
        {"deletePermissions", [](TVantor& v, S&, S&) { return v.Offline_deletePermissions("10001"); }, "POST",
         "/person/permissionsDelete", Form({{"personId", "10001"}}), Mode::Reply, Test::Result},

        // ---- records ----
        {"findRecords unfiltered",
         [](TVantor& v, S& a, S&) { return v.Offline_findRecords("10001", 20, 0, "0", "0", a); },
         "GET",
         "/findRecords?pass=" + kQueryPass + "&personId=10001&length=20&index=0&startTime=0&endTime=0",
         {},
         Mode::Reply,
         Test::Success,
         Out::Reread},
        {"findRecords by time",
         [](TVantor& v, S& a,
            S&) { return v.Offline_findRecords("", 5, 3, "2017-09-19 14:20:56", "2017-09-20 00:00:00", a); },
         "GET",
         "/findRecords?pass=" + kQueryPass +
             "&personId=&length=5&index=3&startTime=2017-09-19%2014%3A20%3A56&endTime=2017-09-20%2000%3A00%"
             "3A00",
         {},
         Mode::Reply,
         Test::Success,
         Out::Reread},
        {"findICRecords",
         [](TVantor& v, S& a, S&) { return v.Offline_findICRecords("7", 10, 1, "0", "0", a); },
         "GET",
         "/findICRecords?pass=" + kQueryPass + "&personId=7&length=10&index=1&startTime=0&endTime=0",
         {},
         Mode::Reply,
         Test::Success,
         Out::Reread},
        {"deleteRecords",
         [](TVantor& v, S& a, S&) { return v.Offline_deleteRecords("2017-09-19 14:20:56", a); }, "POST",
         "/deleteRecords", Form({{"time", "2017-09-19 14:20:56"}}), Mode::Reply, Test::Success, Out::Data},
        {"deleteRecordsByUnixTime",
         [](TVantor& v, S& a, S&) { return v.Offline_deleteRecordsByUnixTime(1505802056324, a); }, "POST",
         "/deleteRecordsByUnixTime", Form({{"unixTime", "1505802056324"}}), Mode::Reply, Test::Success,
         Out::Data},
    };
    return cases;
}

// A terminal reply and what each reading of it gives.
struct Reply {
    const char* name;
    std::string body;
    bool success, result;  // what the success test and the result test make of it
    // `data` is the member as text: the content of a string with its spacing kept, or an object in
    // compact form. `reread` is that text parsed and written again with sorted keys, so `{ "name":
    // "V", "id": 7 }` becomes `{"id":7,"name":"V"}`; it is empty when `data` is not an object.
    // `id` is the id as text whether it came as 7 or "7", and `compact` is the whole reply without
    // spaces and with sorted keys.
    std::string msg, data, reread, id, compact;
};

// The four rows cover each combination of the two flags. The refusal carries `data` too, so a
// command that fills its out-parameter despite failing is caught. In the last row `success` is
// absent, which counts as failed, while `result` is the string "1", which counts as passed.
const std::vector<Reply>& Replies() {
    static const std::vector<Reply> replies = {
        {"success",
         "{ \"success\": true, \"result\": 1, \"msg\": \"done\", \"data\": \"{ \\\"name\\\": \\\"V\\\", "
         "\\\"id\\\": 7 }\" }",
         true, true, "done", "{ \"name\": \"V\", \"id\": 7 }", "{\"id\":7,\"name\":\"V\"}", "7",
         "{\"data\":\"{ \\\"name\\\": \\\"V\\\", \\\"id\\\": 7 "
         "}\",\"msg\":\"done\",\"result\":1,\"success\":true}"},
        {"refusal", "{\"success\":false,\"result\":0,\"msg\":\"refused\",\"data\":{\"id\":\"9\"}}", false,
         false, "refused", "{\"id\":\"9\"}", "{\"id\":\"9\"}", "9",
         "{\"data\":{\"id\":\"9\"},\"msg\":\"refused\",\"result\":0,\"success\":false}"},
        // Passes the success test only: result 0 fails the result test whatever `success` says.
        {"success without result",
         "{\"success\":true,\"result\":0,\"msg\":\"half\",\"data\":{\"name\":\"W\",\"id\":\"5\"}}", true,
         false, "half", "{\"id\":\"5\",\"name\":\"W\"}", "{\"id\":\"5\",\"name\":\"W\"}", "5",
         "{\"data\":{\"id\":\"5\",\"name\":\"W\"},\"msg\":\"half\",\"result\":0,\"success\":true}"},
        {"result without success", "{\"result\":\"1\",\"msg\":\"other\",\"data\":\"ok\"}", false, true,
         "other", "ok", "", "", "{\"data\":\"ok\",\"msg\":\"other\",\"result\":\"1\"}"},
    };
    return replies;
}

// Decodes a form body, refusing anything but the one canonical encoding, so that equal pairs mean equal
// bytes: letters, digits and "*-._" as themselves, space as "+", everything else as upper-case %XX.
bool DecodeForm(const std::string& body, Pairs& out, std::string& why) {
    // Takes an unsigned char so that the bytes of UTF-8 text compare as 128 and above, fall
    // outside these ranges and are required to be escaped.
    const auto keep = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
               c == '-' || c == '.' || c == '_';
    };
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;  // lower-case hex is not canonical either
    };
    out.clear();
    size_t i = 0;
    // The `<=` gives an empty body, or the empty piece after a trailing `&`, a pass of its own,
    // which then fails for lack of a `=`. After a proper last pair `i` is one past the size and
    // the loop ends.
    while (i <= body.size()) {
        // Index 0 collects the name and index 1 the value; `which` says where the next byte goes.
        std::string part[2];
        int which = 0;
        for (; i < body.size() && body[i] != '&'; ++i) {
            const auto c = static_cast<unsigned char>(body[i]);
            // Only the first `=` of a pair separates. A second one is not a kept character, so it
            // ends up as a raw byte error; within a value it has to be %3D.
            if (c == '=' && which == 0) {
                which = 1;
            } else if (c == '+') {
                part[which] += ' ';
            } else if (c == '%' && i + 2 < body.size() && hex(body[i + 1]) >= 0 && hex(body[i + 2]) >= 0) {
                // For `%26` this gives 2 * 16 + 6 = 38, the `&`. An escape that is cut short or
                // has lower-case digits does not get here and is reported as raw byte 37, the `%`
                // itself.
                const auto b = static_cast<unsigned char>(hex(body[i + 1]) * 16 + hex(body[i + 2]));
                // An escaped letter or `%20` would decode to the right text but is a second
                // spelling of the same pair, so it is refused.
                if (keep(b) || b == ' ') return why = "needless escape at " + std::to_string(i), false;
                part[which] += static_cast<char>(b);
                // Skips the two digits; the loop's own increment then moves past the last of them.
                i += 2;
            } else if (keep(c)) {
                part[which] += static_cast<char>(c);
            } else {
                return why = "raw byte " + std::to_string(c) + " at " + std::to_string(i), false;
            }
        }
        // A name without `=` is refused, while `name=` is accepted as an empty value.
        if (which == 0) return why = "pair without '='", false;
        out.emplace_back(part[0], part[1]);
        // Steps over the `&` that ended the pair.
        ++i;
    }
    return true;
}

// Joins the pairs in order, for example `pass=p&w 1 | id=10001`, so a failed QCOMPARE prints both
// lists in readable form and a missing, extra or moved pair shows.
QString Show(const Pairs& pairs) {
    QStringList s;
    for (const auto& [n, v] : pairs) s << QString::fromStdString(n + "=" + v);
    return s.join(" | ");
}

}  // namespace

// Runs each command of Cases() against each reply of Replies(). Qt Test calls initTestCase() once,
// then init() before each data row, and commands() queues one reply, makes one call and checks
// first the request and then the outcome. The server and the client live for the whole run, so a
// row must not depend on what an earlier one left behind.
class LanCommandsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> terminal;
    TVantor client;

    // Gives the text an out-parameter must hold after the call. `ok` is the command's actual
    // return value, which commands() has already compared with the expected one by then.
    std::string Expected(Out out, const Reply& r, bool ok, const std::string& untouched) const {
        // Has to come before the `ok` test, because this kind is written on a refusal too.
        if (out == Out::ReplyAlways) return r.compact;
        if (!ok) return untouched;
        switch (out) {
            case Out::Untouched:
                return untouched;
            case Out::Data:
                return r.data;
            case Out::Reread:
                // An empty `reread` stands for `data` that is not an object, which leaves nothing
                // to write, so the caller's text stays.
                return r.reread.empty() ? untouched : r.reread;
            case Out::DataId:
                // Tests `reread`, not `id`: the id can be taken only from `data` that could be
                // parsed as an object.
                return r.reread.empty() ? untouched : r.id;
            case Out::Reply:
            case Out::ReplyAlways:
                return r.compact;
        }
        return untouched;
    }

private slots:
    void initTestCase() {
        // The client is given an address but no port, so the server has to listen on the port that
        // the client uses by itself.
        terminal = std::make_unique<FakeServer>(kTerminal, 8090);
        client.Offline_initialize(kTerminal, kPass);
    }
    // commands() expects to find exactly one request, so those of earlier rows have to be gone
    // before each row starts.
    void init() { terminal->clear(); }

    // Qt Test pairs this with commands() by the `_data` suffix. The column names and types must
    // match the QFETCH lines there.
    void commands_data() {
        QTest::addColumn<int>("caseIndex");
        QTest::addColumn<int>("replyIndex");
        // Makes one row per command and reply, named for example "setPassword / refusal", so a
        // single combination can be picked on the command line.
        for (size_t c = 0; c < Cases().size(); ++c)
            for (size_t r = 0; r < Replies().size(); ++r)
                QTest::addRow("%s / %s", Cases()[c].name, Replies()[r].name) << int(c) << int(r);
    }
    void commands() {
        QFETCH(int, caseIndex);
        QFETCH(int, replyIndex);
        const Case& c = Cases()[size_t(caseIndex)];
        const Reply& r = Replies()[size_t(replyIndex)];
        // Queued before the call, since the command waits for its answer before it returns.
        terminal->push(testsupport::JsonReply(r.body));

        std::string a = kUntouchedA, b = kUntouchedB;
        // Taken on either side of the call to bracket the timestamp that SetTime sends.
        const std::int64_t before = DateTimeToUnixMs(vantor::NowLocal());
        const bool ok = c.call(client, a, b);
        const std::int64_t after = DateTimeToUnixMs(vantor::NowLocal());

        // The request.
        QCOMPARE(terminal->requestCount(), size_t(1));
        const auto req = terminal->last();
        QCOMPARE(QString::fromStdString(req.method), QString(c.method));
        QCOMPARE(QString::fromStdString(req.target), QString::fromStdString(c.target));
        if (std::string(c.method) == "GET") {
            // In a GET everything travels in the target, so neither a body nor a content type may
            // be sent.
            QVERIFY(req.body.empty());
            QVERIFY(!req.hasHeader("Content-Type"));
        } else {
            QCOMPARE(QString::fromStdString(req.header("Content-Type")),
                     QString("application/x-www-form-urlencoded"));
            Pairs got;
            std::string why;
            QVERIFY2(DecodeForm(req.body, got, why), (why + " in " + req.body).c_str());
            Pairs want = c.fields;
            // Picked out by the row's name, so renaming that row means changing this line too;
            // otherwise the "*" placeholder would be compared with a real timestamp.
            if (std::string(c.name) == "SetTime") {
                // Read once from the local clock, 13 decimal digits.
                QCOMPARE(got.size(), size_t(2));
                const std::string stamp = got[1].second;
                // Checked before std::stoll, which would throw on text that is not a number.
                QVERIFY2(stamp.size() == 13 && stamp.find_first_not_of("0123456789") == std::string::npos,
                         stamp.c_str());
                // Both ends are inclusive, since the whole call may fall within one millisecond.
                QVERIFY(std::stoll(stamp) >= before && std::stoll(stamp) <= after);
                // Puts the checked stamp in place of the "*", so the common comparison below still
                // covers the pass and the name of the field.
                want[1].second = stamp;
            }
            QCOMPARE(Show(got), Show(want));
        }

        // The outcome.
        const bool expectOk = c.test == Test::Success ? r.success : r.result;
        QCOMPARE(ok, expectOk);
        // Checked for failures as well: after the refusal personCreate must leave "refused" here,
        // while openDoor leaves the complete compact reply.
        QCOMPARE(QString::fromStdString(client.rltMsg),
                 QString::fromStdString(c.mode == Mode::Msg ? r.msg : r.compact));
        QCOMPARE(QString::fromStdString(a), QString::fromStdString(Expected(c.a, r, ok, kUntouchedA)));
        QCOMPARE(QString::fromStdString(b), QString::fromStdString(Expected(c.b, r, ok, kUntouchedB)));
    }

    // Offline_reset writes reData only once a reply has been parsed: an empty body or an HTTP error leaves
    // it.
    void resetWritesOnlyAParsedReply() {
        // Starts from the caller's text and is reused for both calls, so a write by either would
        // show.
        std::string reData = kUntouchedA;
        terminal->push(testsupport::JsonReply(""));
        QVERIFY(!client.Offline_reset(reData));
        QCOMPARE(reData, kUntouchedA);
        // With an empty body there is nothing to report, and the message of an earlier command
        // must not linger.
        QVERIFY(client.rltMsg.empty());

        // The body alone would pass the success test, so it is the 404 status that has to make the
        // call fail.
        testsupport::ScriptedReply notFound = testsupport::JsonReply("{\"success\":true}");
        notFound.status = 404;
        terminal->push(notFound);
        QVERIFY(!client.Offline_reset(reData));
        QCOMPARE(reData, kUntouchedA);
        // Here `rltMsg` must name the HTTP status, so the caller can tell this failure from the
        // empty reply above.
        QVERIFY2(client.rltMsg.find("404") != std::string::npos, client.rltMsg.c_str());
    }
};

// Runs the tests with a QCoreApplication and needs no display. The .moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(LanCommandsTest)
#include "test_lan_commands.moc"
