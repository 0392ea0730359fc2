// The terminal's HTTP commands: each method hands its arguments, by name, to its row of the catalog.
#include <string>

#include "client/Vantor.h"
#include "core/TimeConv.h"

using namespace vantor;

namespace {

// Takes 64 bits so that int settings and millisecond timestamps share one conversion without
// narrowing. The text is plain decimal without padding: 0 gives "0", -5 gives "-5". It comes back
// by value, so callers keep it in a named local until RunLan has returned.
std::string Number(std::int64_t n) {
    return std::to_string(n);
}

// Returns string literals, which live as long as the program, so a caller can write Truth(...)
// straight into an argument list where a Number result gets a local of its own.
const char* Truth(bool b) {
    return b ? "true" : "false";
}

}  // namespace

// ---- device administration ----

bool TVantor::Offline_setPassword(const std::string& oldPass, const std::string& newPass,
                                  std::string& reData) {
    // Holds the address of the caller's string, so whatever RunLan stores through it lands in
    // reData directly and nothing has to be copied back here. The methods below with
    // out-parameters use the same array.
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("setPassword"), {{"oldPass", oldPass}, {"newPass", newPass}}, outs);
}

// The argument name is spelled "geteway" here but "gateway" in Offline_setWifi. Names go to RunLan
// exactly as written, so the two spellings are different arguments and can't be swapped or unified
// on this side alone.
bool TVantor::Offline_setNetInfo(int isDHCPMod, const std::string& ip, const std::string& geteway,
                                 const std::string& subnetMask, const std::string& DNS, std::string& reData) {
    (void)reData;  // never written: callers print rltMsg either way
    // A named local rather than a temporary that is gone before the call: the text stays alive for
    // the whole of RunLan, even if the argument list merely refers to it.
    const std::string mode = Number(isDHCPMod);
    return RunLan(
        LanCommand("setNetInfo"),
        {{"isDHCPMod", mode}, {"ip", ip}, {"geteway", geteway}, {"subnetMask", subnetMask}, {"DNS", DNS}});
}

// Has no subnetMask, unlike Offline_setNetInfo, and no out-parameter: the call leaves out the
// third argument of RunLan, and the caller gets only the bool from here.
bool TVantor::Offline_setWifi(const std::string& ssId, const std::string& pwd, int isDHCPMod,
                              const std::string& ip, const std::string& gateway, const std::string& dns) {
    const std::string mode = Number(isDHCPMod);
    return RunLan(
        LanCommand("setWifi"),
        {{"ssId", ssId}, {"pwd", pwd}, {"isDHCPMod", mode}, {"ip", ip}, {"gateway", gateway}, {"dns", dns}});
}

// The caller can't choose the time: it is this machine's clock that goes out, so a wrong clock
// here is passed on to the terminal.
bool TVantor::Offline_SetTime(std::string& reData) {
    // Read before RunLan starts, so the time the exchange itself takes is not part of the value.
    const std::string now = Number(DateTimeToUnixMs(NowLocal()));  // the clock is read once
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("SetTime"), {{"timestamp", now}}, outs);
}

// The empty braces are the argument list: this command has no arguments, and with no out-parameter
// the bool is all that comes back.
bool TVantor::Offline_restartDevice() {
    return RunLan(LanCommand("restartDevice"), {});
}

// Differs from Offline_restartDevice in its row and in handing over reData. There is no
// confirmation step here; the call goes straight to RunLan.
bool TVantor::Offline_reset(std::string& reData) {
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("reset"), {}, outs);
}

// Many neighbouring parameters share a type, so two swapped values at a call site compile without
// complaint. recStrangerTimesThreshold and ttsModStrangerType are strings despite their
// number-like names and are passed on as given, without going through Number.
bool TVantor::Offline_setConfig(
    const std::string& config, const std::string& companyName, int identifyDistance, int ttsMod,
    int serialPortMod, const std::string& showNameMod, int identifyScores, int saveIdentifyTime,
    bool isReboot, int ttsModType, const std::string& ttsModContent, int displayModType,
    const std::string& displayModContent, int comModType, const std::string& comModContent,
    const std::string& slogan, const std::string& intro, int recStrangerType,
    const std::string& recStrangerTimesThreshold, const std::string& ttsModStrangerType,
    const std::string& ttsModStrangerContent, int multiplayerDetection, int recRank, const std::string& wg,
    int delayTimeForCloseDoor, std::string& reData) {
    (void)config;  // the object is built from the other parameters
    // The twelve int parameters as text, in parameter order, and args below picks them by
    // position. A number inserted between ttsMod and serialPortMod would move serialPortMod from
    // n[2] to n[3], and the later indexes with it; args would then need renumbering, or settings
    // would go out under the wrong names.
    const std::string n[] = {
        Number(identifyDistance),     Number(ttsMod),           Number(serialPortMod),
        Number(identifyScores),       Number(saveIdentifyTime), Number(ttsModType),
        Number(displayModType),       Number(comModType),       Number(recStrangerType),
        Number(multiplayerDetection), Number(recRank),          Number(delayTimeForCloseDoor)};
    // Pairs names with values in parameter order, without config and reData. Nothing is filtered:
    // an empty slogan or a recRank of 0 is still in the list, so a caller who wants to change one
    // setting has to supply values for the others as well.
    const TArgView args[] = {{"companyName", companyName},
                             {"identifyDistance", n[0]},
                             {"ttsMod", n[1]},
                             {"serialPortMod", n[2]},
                             {"showNameMod", showNameMod},
                             {"identifyScores", n[3]},
                             {"saveIdentifyTime", n[4]},
                             {"isReboot", Truth(isReboot)},
                             {"ttsModType", n[5]},
                             {"ttsModContent", ttsModContent},
                             {"displayModType", n[6]},
                             {"displayModContent", displayModContent},
                             {"comModType", n[7]},
                             {"comModContent", comModContent},
                             {"slogan", slogan},
                             {"intro", intro},
                             {"recStrangerType", n[8]},
                             {"recStrangerTimesThreshold", recStrangerTimesThreshold},
                             {"ttsModStrangerType", ttsModStrangerType},
                             {"ttsModStrangerContent", ttsModStrangerContent},
                             {"multiplayerDetection", n[9]},
                             {"recRank", n[10]},
                             {"wg", wg},
                             {"delayTimeForCloseDoor", n[11]}};
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("setConfig"), args, outs);
}

// Eleven ints in a row: the compiler can't notice two that are swapped, so call sites have to
// follow this order exactly. No range is checked here.
bool TVantor::Offline_setIdentifyModel(int recModeFaceEnable, int recModeCardEnable, int recModeCardIntf,
                                       int recModeCardHardware, int recModeCardFaceEnable,
                                       int recModeCardFaceIntf, int recModeCardFaceHardware,
                                       int recModeIdcardFaceEnable, int recModeIdcardFaceIntf,
                                       int recModeIdcardFaceHardware, int recCardFaceValue,
                                       std::string& reData) {
    // Same scheme as in Offline_setConfig: parameter order fixes the index, from n[0] for
    // recModeFaceEnable to n[10] for recCardFaceValue.
    const std::string n[] = {
        Number(recModeFaceEnable),         Number(recModeCardEnable),       Number(recModeCardIntf),
        Number(recModeCardHardware),       Number(recModeCardFaceEnable),   Number(recModeCardFaceIntf),
        Number(recModeCardFaceHardware),   Number(recModeIdcardFaceEnable), Number(recModeIdcardFaceIntf),
        Number(recModeIdcardFaceHardware), Number(recCardFaceValue)};
    // Read across, then down: the indexes run 0, 1 in the first row and 2, 3 in the second. The
    // card-face group takes n[4] to n[6] and the idcard-face group n[7] to n[9], each as Enable,
    // Intf, Hardware.
    const TArgView args[] = {{"recModeFaceEnable", n[0]},       {"recModeCardEnable", n[1]},
                             {"recModeCardIntf", n[2]},         {"recModeCardHardware", n[3]},
                             {"recModeCardFaceEnable", n[4]},   {"recModeCardFaceIntf", n[5]},
                             {"recModeCardFaceHardware", n[6]}, {"recModeIdcardFaceEnable", n[7]},
                             {"recModeIdcardFaceIntf", n[8]},   {"recModeIdcardFaceHardware", n[9]},
                             {"recCardFaceValue", n[10]}};
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("setIdentifyModel"), args, outs);
}

// The number is passed on unchecked, so an orientation of -1 would reach RunLan as "-1".
bool TVantor::Offline_setScreenOrt(int orientation, std::string& reData) {
    const std::string n = Number(orientation);
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("setScreenOrt"), {{"orientation", n}}, outs);
}

// Unlike Offline_setScreenOrt it has no reData, so a caller learns no more from here than success
// or failure.
bool TVantor::Offline_setScreenMode(int screenMode) {
    const std::string n = Number(screenMode);
    return RunLan(LanCommand("setScreenMode"), {{"screenMode", n}});
}

// The text goes in as given: no picture is read or encoded here, so the caller does that
// beforehand.
bool TVantor::Offline_changeLogo(const std::string& imgBase64) {
    return RunLan(LanCommand("changeLogo"), {{"imgBase64", imgBase64}});
}

// Passes info as one opaque text; whatever structure it has must already be in it.
bool TVantor::Offline_setBigScreenInfo(const std::string& info) {
    return RunLan(LanCommand("setBigScreenInfo"), {{"info", info}});
}

// Has the same argument name as Offline_changeLogo, so the catalog row is the only thing that
// tells the two pictures apart.
bool TVantor::Offline_setActScreenImg(const std::string& imgBase64) {
    return RunLan(LanCommand("setActScreenImg"), {{"imgBase64", imgBase64}});
}

// The address goes under "callbackUrl" here, while the two methods that follow use "url" for
// theirs.
bool TVantor::Offline_setIdentifyCallBack(const std::string& callbackUrl, std::string& reData) {
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("setIdentifyCallBack"), {{"callbackUrl", callbackUrl}}, outs);
}

bool TVantor::Offline_setDeviceHeartBeat(const std::string& url, std::string& redata) {
    std::string* const outs[] = {&redata};
    return RunLan(LanCommand("setDeviceHeartBeat"), {{"url", url}}, outs);
}

bool TVantor::Offline_setImgRegCallBack(const std::string& url, std::string& redata) {
    std::string* const outs[] = {&redata};
    return RunLan(LanCommand("setImgRegCallBack"), {{"url", url}}, outs);
}

bool TVantor::Offline_openDoor() {
    return RunLan(LanCommand("openDoor"), {});
}

// Nothing goes in but the command itself; the answer comes back through reData.
bool TVantor::Offline_getDeviceKey(std::string& reData) {
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("getDeviceKey"), {}, outs);
}

// ---- persons, faces, access rules, records ----

namespace {
// The person commands differ only in their row and out-parameters.
bool PersonCommand(TVantor& v, std::string_view name, const std::string& id, const std::string& personName,
                   const std::string& idcardNum, std::span<std::string* const> outs) {
    // Two names meet here: the parameter name picks the catalog row, while personName is what goes
    // out under the argument "name". Being a free function, it needs RunLan to be accessible from
    // outside the class.
    return v.RunLan(LanCommand(name), {{"id", id}, {"name", personName}, {"idcardNum", idcardNum}}, outs);
}
}  // namespace

bool TVantor::Offline_personCreate(const std::string& id, const std::string& name,
                                   const std::string& idcardNum, std::string& guid, std::string& reData) {
    // RunLan receives bare addresses without names, so position alone tells the two strings apart:
    // guid first, then reData. Reversed, each would receive the other's text, with no compile
    // error.
    std::string* const outs[] = {&guid, &reData};
    return PersonCommand(*this, "personCreate", id, name, idcardNum, outs);
}

// Same parameters and outputs as Offline_personCreate but another row, so the two are separate
// commands, not aliases.
bool TVantor::Offline_createPerson(const std::string& id, const std::string& name,
                                   const std::string& idcardNum, std::string& guid, std::string& reData) {
    std::string* const outs[] = {&guid, &reData};
    return PersonCommand(*this, "createPerson", id, name, idcardNum, outs);
}

bool TVantor::Offline_personUpdate(const std::string& id, const std::string& name,
                                   const std::string& idcardNum) {
    // The empty braces make an empty span: no string of the caller's is written.
    return PersonCommand(*this, "personUpdate", id, name, idcardNum, {});
}

bool TVantor::Offline_deletePerson(const std::string& id) {
    return RunLan(LanCommand("deletePerson"), {{"id", id}});
}

bool TVantor::Offline_findPerson(const std::string& id, std::string& reData) {
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("findPerson"), {{"id", id}}, outs);
}

// isEasyWay comes after the two out-parameters, unlike in Offline_faceUpdate, where it follows the
// picture directly.
bool TVantor::Offline_faceCreate(const std::string& personId, const std::string& faceId,
                                 const std::string& imgBase64, std::string& faceGuid, std::string& reData,
                                 bool isEasyWay) {
    std::string* const outs[] = {&faceGuid, &reData};
    return RunLan(LanCommand("faceCreate"),
                  {{"personId", personId},
                   {"faceId", faceId},
                   {"imgBase64", imgBase64},
                   {"isEasyWay", Truth(isEasyWay)}},
                  outs);
}

// Has no isEasyWay, so it can't stand in for Offline_faceCreate where that flag matters.
bool TVantor::Offline_createFace(const std::string& personId, const std::string& faceId,
                                 const std::string& imgBase64, std::string& faceGuid, std::string& reData) {
    std::string* const outs[] = {&faceGuid, &reData};
    return RunLan(LanCommand("createFace"),
                  {{"personId", personId}, {"faceId", faceId}, {"imgBase64", imgBase64}}, outs);
}

bool TVantor::Offline_faceUpdate(const std::string& personId, const std::string& faceId,
                                 const std::string& imgBase64, bool isEasyWay) {
    return RunLan(LanCommand("faceUpdate"), {{"personId", personId},
                                             {"faceId", faceId},
                                             {"imgBase64", imgBase64},
                                             {"isEasyWay", Truth(isEasyWay)}});
}

// The argument is "faceid" in lower case, while the create and update commands use "faceId".
bool TVantor::Offline_deleteFace(const std::string& faceid) {
    return RunLan(LanCommand("deleteFace"), {{"faceid", faceid}});
}

// Searches by person, not by face: a face id passed here would go out as a personId.
bool TVantor::Offline_findFace(const std::string& personId, std::string& reData) {
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("findFace"), {{"personId", personId}}, outs);
}

// Takes a person's id, where Offline_deleteFace takes the id of a face. Both are plain strings, so
// a mix-up compiles.
bool TVantor::Offline_ClearFace(const std::string& personId) {
    return RunLan(LanCommand("ClearFace"), {{"personId", personId}});
}

// No picture comes back from this call; the bool tells only how the command ended.
bool TVantor::Offline_takeimgFace(const std::string& personId) {
    return RunLan(LanCommand("takeimgFace"), {{"personId", personId}});
}

bool TVantor::Offline_icCardRegist(const std::string& personId, std::string& reData) {
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("icCardRegist"), {{"personId", personId}}, outs);
}

// All three texts are handed over even when empty; an unused one is not dropped here.
bool TVantor::Offline_createPasstime(const std::string& personId, const std::string& passtime1,
                                     const std::string& passtime2, const std::string& passtime3) {
    return RunLan(LanCommand("createPasstime"), {{"personId", personId},
                                                 {"passtime1", passtime1},
                                                 {"passtime2", passtime2},
                                                 {"passtime3", passtime3}});
}

bool TVantor::Offline_deletePasstime(const std::string& personId) {
    return RunLan(LanCommand("deletePasstime"), {{"personId", personId}});
}

bool TVantor::Offline_createPermissions(const std::string& personId, const std::string& time) {
    return RunLan(LanCommand("createPermissions"), {{"personId", personId}, {"time", time}});
}

bool TVantor::Offline_deletePermissions(const std::string& personId) {
    return RunLan(LanCommand("deletePermissions"), {{"personId", personId}});
}

namespace {
// The record and card-record queries differ only in their row.
bool FindRecordsAt(TVantor& v, std::string_view name, const std::string& persongId, int length, int index,
                   const std::string& startTime, const std::string& endTime, std::string& reData) {
    // Both numbers need a local that lasts through the call: a length of 20 and an index of 0
    // become "20" and "0". As neighbouring ints they are easily swapped by a caller; length comes
    // first.
    const std::string n = Number(length), i = Number(index);
    std::string* const outs[] = {&reData};
    return v.RunLan(LanCommand(name),
                    {{"persongId", persongId},
                     {"length", n},
                     {"index", i},
                     {"startTime", startTime},
                     {"endTime", endTime}},
                    outs);
}
}  // namespace

// Start and end are passed on as text, neither parsed nor compared, so a start later than the end
// is not caught here.
bool TVantor::Offline_findRecords(const std::string& persongId, int length, int index,
                                  const std::string& startTime, const std::string& endTime,
                                  std::string& reData) {
    return FindRecordsAt(*this, "findRecords", persongId, length, index, startTime, endTime, reData);
}

bool TVantor::Offline_findICRecords(const std::string& persongId, int length, int index,
                                    const std::string& startTime, const std::string& endTime,
                                    std::string& reData) {
    return FindRecordsAt(*this, "findICRecords", persongId, length, index, startTime, endTime, reData);
}

// Takes the time as ready text, where Offline_deleteRecordsByUnixTime takes a number.
bool TVantor::Offline_deleteRecords(const std::string& time, std::string& reData) {
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("deleteRecords"), {{"time", time}}, outs);
}

bool TVantor::Offline_deleteRecordsByUnixTime(std::int64_t unixTime, std::string& reData) {
    // The value is not rescaled, so the caller's unit goes out as it is. A value such as
    // 1700000000000 doesn't fit 32 bits but passes whole, as both the parameter and Number take
    // 64.
    const std::string ms = Number(unixTime);
    std::string* const outs[] = {&reData};
    return RunLan(LanCommand("deleteRecordsByUnixTime"), {{"unixTime", ms}}, outs);
}
