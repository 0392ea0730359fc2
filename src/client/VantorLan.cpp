// The terminal's HTTP commands, each one row for LanExchange: verb, path, fields after `pass`,
// rltMsg mode, test and where the out-parameters come from.
#include <string>

#include "client/Vantor.h"
#include "core/TimeConv.h"

using namespace vantor;

namespace {

constexpr THttpVerb kPost = THttpVerb::Post;
constexpr THttpVerb kGet = THttpVerb::Get;

// Objects travel as compact JSON text in one form field.
std::string PersonText(const std::string& id, const std::string& name, const std::string& idcardNum) {
    Json person = Json::object();
    person["id"] = id;
    person["name"] = name;
    person["idcardNum"] = idcardNum;
    return CompactJson(person);
}

const char* EasyWay(bool isEasyWay) {
    return isEasyWay ? "-1" : "0";
}

}  // namespace

// ---- device administration ----

bool TVantor::Offline_setPassword(const std::string& oldPass, const std::string& newPass,
                                  std::string& reData) {
    return LanExchange({kPost, "setPassWord"}, {{"oldPass", oldPass}, {"newPass", newPass}},
                       {{TOutMode::Data, &reData}});
}

bool TVantor::Offline_setNetInfo(int isDHCPMod, const std::string& ip, const std::string& geteway,
                                 const std::string& subnetMask, const std::string& DNS, std::string& reData) {
    (void)reData;  // never written: callers print rltMsg either way
    return LanExchange({kPost, "setNetInfo"}, {{"isDHCPMod", std::to_string(isDHCPMod)},
                                               {"ip", ip},
                                               {"gateway", geteway},
                                               {"subnetMask", subnetMask},
                                               {"DNS", DNS}});
}

bool TVantor::Offline_setWifi(const std::string& ssId, const std::string& pwd, int isDHCPMod,
                              const std::string& ip, const std::string& gateway, const std::string& dns) {
    Json wifi = Json::object();
    wifi["ssId"] = ssId;
    wifi["pwd"] = pwd;
    wifi["isDHCPMod"] = isDHCPMod != 0;
    wifi["ip"] = ip;
    wifi["gateway"] = gateway;
    wifi["dns"] = dns;
    return LanExchange({kPost, "setWifi"}, {{"wifiMsg", CompactJson(wifi)}});
}

bool TVantor::Offline_SetTime(std::string& reData) {
    const std::int64_t now = DateTimeToUnixMs(NowLocal());  // the clock is read once
    return LanExchange({kPost, "setTime"}, {{"timestamp", std::to_string(now)}},
                       {{TOutMode::Reply, &reData}});
}

bool TVantor::Offline_restartDevice() {
    return LanExchange({kPost, "restartDevice"}, {});
}

bool TVantor::Offline_reset(std::string& reData) {
    TLanRow row{kPost, "device/reset"};
    row.outBeforeTest = true;
    return LanExchange(row, {{"delete", "false"}}, {{TOutMode::Reply, &reData}});
}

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
    Json c = Json::object();
    c["companyName"] = companyName;
    c["identifyDistance"] = identifyDistance;
    c["ttsMod"] = ttsMod;
    c["serialPortMod"] = serialPortMod;
    c["showNameMod"] = showNameMod;
    c["identifyScores"] = identifyScores;
    c["saveIdentifyTime"] = saveIdentifyTime;
    c["isReboot"] = isReboot;
    c["ttsModType"] = ttsModType;
    c["ttsModContent"] = ttsModContent;
    c["displayModType"] = displayModType;
    c["displayModContent"] = displayModContent;
    c["comModType"] = comModType;
    c["comModContent"] = comModContent;
    c["slogan"] = slogan;
    c["intro"] = intro;
    c["recStrangerType"] = recStrangerType;
    c["recStrangerTimesThreshold"] = recStrangerTimesThreshold;
    c["ttsModStrangerType"] = ttsModStrangerType;
    c["ttsModStrangerContent"] = ttsModStrangerContent;
    c["multiplayerDetection"] = multiplayerDetection;
    c["recRank"] = recRank;
    c["wg"] = wg;
    c["delayTimeForCloseDoor"] = delayTimeForCloseDoor;
    return LanExchange({kPost, "setConfig"}, {{"config", CompactJson(c)}}, {{TOutMode::DataReread, &reData}});
}

bool TVantor::Offline_setIdentifyModel(int recModeFaceEnable, int recModeCardEnable, int recModeCardIntf,
                                       int recModeCardHardware, int recModeCardFaceEnable,
                                       int recModeCardFaceIntf, int recModeCardFaceHardware,
                                       int recModeIdcardFaceEnable, int recModeIdcardFaceIntf,
                                       int recModeIdcardFaceHardware, int recCardFaceValue,
                                       std::string& reData) {
    Json c = Json::object();
    c["recModeFaceEnable"] = recModeFaceEnable;
    c["recModeCardEnable"] = recModeCardEnable;
    c["recModeCardIntf"] = recModeCardIntf;
    c["recModeCardHardware"] = recModeCardHardware;
    c["recModeCardFaceEnable"] = recModeCardFaceEnable;
    c["recModeCardFaceIntf"] = recModeCardFaceIntf;
    c["recModeCardFaceHardware"] = recModeCardFaceHardware;
    c["recModeIdcardFaceEnable"] = recModeIdcardFaceEnable;
    c["recModeIdcardFaceIntf"] = recModeIdcardFaceIntf;
    c["recModeIdcardFaceHardware"] = recModeIdcardFaceHardware;
    c["recCardFaceValue"] = recCardFaceValue;
    return LanExchange({kPost, "device/setIdentifyModel"}, {{"config", CompactJson(c)}},
                       {{TOutMode::Data, &reData}});
}

bool TVantor::Offline_setScreenOrt(int orientation, std::string& reData) {
    return LanExchange({kPost, "setScreenOrt"}, {{"orientation", std::to_string(orientation)}},
                       {{TOutMode::Reply, &reData}});
}

bool TVantor::Offline_setScreenMode(int screenMode) {
    return LanExchange({kPost, "device/setScreenMode"}, {{"screenMode", std::to_string(screenMode)}});
}

bool TVantor::Offline_changeLogo(const std::string& imgBase64) {
    return LanExchange({kPost, "changeLogo"}, {{"imgBase64", imgBase64}});
}

bool TVantor::Offline_setBigScreenInfo(const std::string& info) {
    return LanExchange({kPost, "setBigScreenInfo"}, {{"info", info}});
}

bool TVantor::Offline_setActScreenImg(const std::string& imgBase64) {
    return LanExchange({kPost, "device/setActScreenImg"}, {{"imgBase64", imgBase64}});
}

bool TVantor::Offline_setIdentifyCallBack(const std::string& callbackUrl, std::string& reData) {
    return LanExchange({kPost, "setIdentifyCallBack"}, {{"callbackUrl", callbackUrl}},
                       {{TOutMode::Data, &reData}});
}

bool TVantor::Offline_setDeviceHeartBeat(const std::string& url, std::string& redata) {
    return LanExchange({kPost, "setDeviceHeartBeat"}, {{"url", url}}, {{TOutMode::Data, &redata}});
}

bool TVantor::Offline_setImgRegCallBack(const std::string& url, std::string& redata) {
    return LanExchange({kPost, "setImgRegCallBack"}, {{"url", url}}, {{TOutMode::Data, &redata}});
}

bool TVantor::Offline_openDoor() {
    return LanExchange({kPost, "device/openDoorControl"}, {});
}

bool TVantor::Offline_getDeviceKey(std::string& reData) {
    return LanExchange({kGet, "getDeviceKey"}, {}, {{TOutMode::Data, &reData}});
}

// ---- persons, faces, access rules, records ----

bool TVantor::Offline_personCreate(const std::string& id, const std::string& name,
                                   const std::string& idcardNum, std::string& guid, std::string& reData) {
    return LanExchange({kPost, "person/create", TMsgMode::Msg}, {{"person", PersonText(id, name, idcardNum)}},
                       {{TOutMode::DataId, &guid}, {TOutMode::DataReread, &reData}});
}

bool TVantor::Offline_createPerson(const std::string& id, const std::string& name,
                                   const std::string& idcardNum, std::string& guid, std::string& reData) {
    return LanExchange({kPost, "person/createOrUpdate"}, {{"person", PersonText(id, name, idcardNum)}},
                       {{TOutMode::DataId, &guid}, {TOutMode::DataReread, &reData}});
}

bool TVantor::Offline_personUpdate(const std::string& id, const std::string& name,
                                   const std::string& idcardNum) {
    return LanExchange({kPost, "person/update", TMsgMode::Msg},
                       {{"person", PersonText(id, name, idcardNum)}});
}

bool TVantor::Offline_deletePerson(const std::string& id) {
    return LanExchange({kPost, "person/delete", TMsgMode::Reply, TTest::Result}, {{"id", id}});
}

bool TVantor::Offline_findPerson(const std::string& id, std::string& reData) {
    return LanExchange({kGet, "person/find"}, {{"id", id}}, {{TOutMode::DataReread, &reData}});
}

bool TVantor::Offline_faceCreate(const std::string& personId, const std::string& faceId,
                                 const std::string& imgBase64, std::string& faceGuid, std::string& reData,
                                 bool isEasyWay) {
    return LanExchange({kPost, "face/create", TMsgMode::Msg},
                       {{"personId", personId},
                        {"faceId", faceId},
                        {"imgBase64", imgBase64},
                        {"isEasyWay", EasyWay(isEasyWay)}},
                       {{TOutMode::Data, &faceGuid}, {TOutMode::Data, &reData}});
}

bool TVantor::Offline_createFace(const std::string& personId, const std::string& faceId,
                                 const std::string& imgBase64, std::string& faceGuid, std::string& reData) {
    return LanExchange({kPost, "face/createOrUpdate", TMsgMode::Reply, TTest::Result},
                       {{"personId", personId}, {"faceId", faceId}, {"imgBase64", imgBase64}},
                       {{TOutMode::Data, &faceGuid}, {TOutMode::Data, &reData}});
}

bool TVantor::Offline_faceUpdate(const std::string& personId, const std::string& faceId,
                                 const std::string& imgBase64, bool isEasyWay) {
    return LanExchange({kPost, "face/update", TMsgMode::Msg}, {{"personId", personId},
                                                               {"faceId", faceId},
                                                               {"imgBase64", imgBase64},
                                                               {"isEasyWay", EasyWay(isEasyWay)}});
}

bool TVantor::Offline_deleteFace(const std::string& faceid) {
    return LanExchange({kPost, "face/delete", TMsgMode::Reply, TTest::Result}, {{"faceId", faceid}});
}

bool TVantor::Offline_findFace(const std::string& personId, std::string& reData) {
    return LanExchange({kPost, "face/find"}, {{"personId", personId}}, {{TOutMode::Data, &reData}});
}

bool TVantor::Offline_ClearFace(const std::string& personId) {
    return LanExchange({kPost, "face/deletePerson"}, {{"personId", personId}});
}

bool TVantor::Offline_takeimgFace(const std::string& personId) {
    return LanExchange({kPost, "face/takeImg"}, {{"personId", personId}});
}

bool TVantor::Offline_icCardRegist(const std::string& personId, std::string& reData) {
    return LanExchange({kPost, "face/icCardRegist"}, {{"personId", personId}}, {{TOutMode::Data, &reData}});
}

bool TVantor::Offline_createPasstime(const std::string& personId, const std::string& passtime1,
                                     const std::string& passtime2, const std::string& passtime3) {
    // The first slot leads even when empty; later slots join only when filled.
    std::string periods = passtime1;
    if (!passtime2.empty()) periods += "," + passtime2;
    if (!passtime3.empty()) periods += "," + passtime3;
    Json passtime = Json::object();
    passtime["personId"] = personId;
    passtime["passtime"] = periods;
    return LanExchange({kPost, "person/createPasstime", TMsgMode::Reply, TTest::Result},
                       {{"passtime", CompactJson(passtime)}});
}

bool TVantor::Offline_deletePasstime(const std::string& personId) {
    return LanExchange({kPost, "person/deletePasstime", TMsgMode::Reply, TTest::Result},
                       {{"personId", personId}});
}

bool TVantor::Offline_createPermissions(const std::string& personId, const std::string& time) {
    return LanExchange({kPost, "person/permissionsCreate", TMsgMode::Reply, TTest::Result},
                       {{"personId", personId}, {"time", time}});
}

bool TVantor::Offline_deletePermissions(const std::string& personId) {
    return LanExchange({kPost, "person/permissionsDelete", TMsgMode::Reply, TTest::Result},
                       {{"personId", personId}});
}

namespace {
// The record and card-record queries differ only in their path.
bool FindRecordsAt(TVantor& v, std::string_view path, const std::string& personId, int length, int index,
                   const std::string& startTime, const std::string& endTime, std::string& reData) {
    return v.LanExchange({kGet, path},
                         {{"personId", personId},
                          {"length", std::to_string(length)},
                          {"index", std::to_string(index)},
                          {"startTime", startTime},
                          {"endTime", endTime}},
                         {{TOutMode::DataReread, &reData}});
}
}  // namespace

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

bool TVantor::Offline_deleteRecords(const std::string& time, std::string& reData) {
    return LanExchange({kPost, "deleteRecords"}, {{"time", time}}, {{TOutMode::Data, &reData}});
}

bool TVantor::Offline_deleteRecordsByUnixTime(std::int64_t unixTime, std::string& reData) {
    return LanExchange({kPost, "deleteRecordsByUnixTime"}, {{"unixTime", std::to_string(unixTime)}},
                       {{TOutMode::Data, &reData}});
}
