#pragma once
// TVantor: one client object per terminal. LAN commands (Offline_*) talk to the terminal's HTTP interface
// on port 8090 and its FTP service on port 8010; the cloud operations talk to the open platform.
// Every operation is synchronous, returns its outcome as a Boolean plus the text rltMsg, writes its
// out-parameters only on success and never throws to its caller (the cloud token step excepted).
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/Catalog.h"
#include "client/CloudAuth.h"
#include "client/CloudEndpoints.h"
#include "client/HttpClient.h"
#include "core/Fields.h"
#include "core/JsonText.h"

namespace vantor {

// The cloud service's base address a new client starts with; callers may assign another.
inline constexpr std::string_view kCloudUrlRoot = "http://127.0.0.1:8006/";

struct TOut {
    TOutMode mode;
    std::string* target;
};

// How a LAN exchange ended, for callers that must tell a refusal from a failed transport.
enum class TExchangeEnd {
    Accepted,    // the reply passed the command's test
    Refused,     // a JSON reply that failed the test
    Transport,   // no reply: connection, time-out or an HTTP error status
    EmptyReply,  // a 2xx reply without a body
    NotJson,     // a body that does not parse
};

}  // namespace vantor

class TVantor {
public:
    TVantor();  // Create
    ~TVantor();
    TVantor(const TVantor&) = delete;
    TVantor& operator=(const TVantor&) = delete;

    // Fields, in declaration order.
    std::unique_ptr<vantor::THttpClient> IdHTTP;
    std::unique_ptr<vantor::TFtpClient> IdFTP;
    std::string tokenCode;
    vantor::TFieldList Data;
    std::string Response;
    std::string UrlRoot;
    std::string versionNo;
    std::string appId;
    std::string appKey;
    std::string appSecret;
    std::string rltMsg;
    std::string OfflineDeviceIP;
    std::string OfflineUrl;
    std::string OfflinePass;
    // Root of the application-authentication server, ending with "/".
    std::string AuthUrlRoot;
    // How the last LAN exchange ended (its reply is in Response); empty before the first.
    std::optional<vantor::TExchangeEnd> lastExchangeEnd;
    // Where the events of this client go: LAN commands, FTP downloads and cloud requests, one event each,
    // called on the thread that runs the operation. The outcome is "成功" for a reply that passed the
    // command's test, "失败" for one that did not (or came without a body), otherwise the failure text rltMsg
    // gets. Unset, nothing is recorded and nothing is copied.
    vantor::TActivityHook OnActivity;
    // The source of the events of the operations that run now (the button that sent them); empty: the
    // request's path. A download is "FTP" whatever this says.
    QString ActivityCaption;
    // Each HTTP exchange is also reported as it starts, in flight (its outcome "进行中", no bytes), and its
    // event at the end carries the same id. Off, only the end is reported.
    bool ReportStarts = false;

    // The record an exchange about to run fills when this client is observed; none when it is not.
    std::optional<vantor::TExchangeRecord> ExchangeRecord() const;
    // Makes the event of an observed exchange, with `outcome`, passes it to OnActivity and empties `record`.
    void Report(std::optional<vantor::TExchangeRecord>& record, const QString& outcome) const;
    // An event's source: the caption of the operations that run now, else the request's path.
    QString EventSource(const QString& path) const;

    void Offline_initialize(const std::string& DeviceIP, const std::string& PassWord);
    // The same for a terminal on other ports, with the read time-out of its HTTP and FTP exchanges.
    void Offline_initialize(const std::string& DeviceIP, const std::string& PassWord, unsigned short httpPort,
                            unsigned short ftpPort, int readTimeoutMs);

    // ---- LAN commands: device administration ----
    bool Offline_setPassword(const std::string& oldPass, const std::string& newPass, std::string& reData);
    bool Offline_setNetInfo(int isDHCPMod, const std::string& ip, const std::string& geteway,
                            const std::string& subnetMask, const std::string& DNS, std::string& reData);
    bool Offline_setWifi(const std::string& ssId, const std::string& pwd, int isDHCPMod,
                         const std::string& ip, const std::string& gateway, const std::string& dns);
    bool Offline_SetTime(std::string& reData);
    bool Offline_restartDevice();
    // Writes reData with rltMsg, before the success test.
    bool Offline_reset(std::string& reData);
    // `config` is not used; the object is built from the other parameters.
    bool Offline_setConfig(const std::string& config, const std::string& companyName, int identifyDistance,
                           int ttsMod, int serialPortMod, const std::string& showNameMod, int identifyScores,
                           int saveIdentifyTime, bool isReboot, int ttsModType,
                           const std::string& ttsModContent, int displayModType,
                           const std::string& displayModContent, int comModType,
                           const std::string& comModContent, const std::string& slogan,
                           const std::string& intro, int recStrangerType,
                           const std::string& recStrangerTimesThreshold,
                           const std::string& ttsModStrangerType, const std::string& ttsModStrangerContent,
                           int multiplayerDetection, int recRank, const std::string& wg,
                           int delayTimeForCloseDoor, std::string& reData);
    bool Offline_setIdentifyModel(int recModeFaceEnable, int recModeCardEnable, int recModeCardIntf,
                                  int recModeCardHardware, int recModeCardFaceEnable, int recModeCardFaceIntf,
                                  int recModeCardFaceHardware, int recModeIdcardFaceEnable,
                                  int recModeIdcardFaceIntf, int recModeIdcardFaceHardware,
                                  int recCardFaceValue, std::string& reData);
    bool Offline_setScreenOrt(int orientation, std::string& reData);
    bool Offline_setScreenMode(int screenMode);
    bool Offline_changeLogo(const std::string& imgBase64);
    bool Offline_setBigScreenInfo(const std::string& info);
    bool Offline_setActScreenImg(const std::string& imgBase64);
    bool Offline_setIdentifyCallBack(const std::string& callbackUrl, std::string& reData);
    bool Offline_setDeviceHeartBeat(const std::string& url, std::string& redata);
    bool Offline_setImgRegCallBack(const std::string& url, std::string& redata);
    bool Offline_openDoor();
    bool Offline_getDeviceKey(std::string& reData);

    // ---- LAN commands: persons, faces, access rules, records ----
    bool Offline_personCreate(const std::string& id, const std::string& name, const std::string& idcardNum,
                              std::string& guid, std::string& reData);
    bool Offline_createPerson(const std::string& id, const std::string& name, const std::string& idcardNum,
                              std::string& guid, std::string& reData);
    bool Offline_personUpdate(const std::string& id, const std::string& name, const std::string& idcardNum);
    bool Offline_deletePerson(const std::string& id);
    bool Offline_findPerson(const std::string& id, std::string& reData);
    bool Offline_faceCreate(const std::string& personId, const std::string& faceId,
                            const std::string& imgBase64, std::string& faceGuid, std::string& reData,
                            bool isEasyWay);
    bool Offline_createFace(const std::string& personId, const std::string& faceId,
                            const std::string& imgBase64, std::string& faceGuid, std::string& reData);
    bool Offline_faceUpdate(const std::string& personId, const std::string& faceId,
                            const std::string& imgBase64, bool isEasyWay);
    // A face photo for one of the face commands (faceCreate, faceUpdate, createFace), given as the picture's
    // bytes: the request is the one the command's Offline_ method sends with the picture's Base64 on one
    // line and isEasyWay true, made without that text ever existing (the Base64 is written straight into
    // the form body). reData receives what the method's last out-parameter receives; the outcome is the
    // method's. A command that carries no picture in a form is refused unsent.
    bool SendFacePicture(const vantor::TLanCommand& command, const std::string& personId,
                         const std::string& faceId, std::string_view pictureBytes, std::string& reData);
    bool Offline_deleteFace(const std::string& faceid);
    bool Offline_findFace(const std::string& personId, std::string& reData);
    bool Offline_ClearFace(const std::string& personId);
    bool Offline_takeimgFace(const std::string& personId);
    bool Offline_icCardRegist(const std::string& personId, std::string& reData);
    bool Offline_createPasstime(const std::string& personId, const std::string& passtime1,
                                const std::string& passtime2, const std::string& passtime3);
    bool Offline_deletePasstime(const std::string& personId);
    bool Offline_createPermissions(const std::string& personId, const std::string& time);
    bool Offline_deletePermissions(const std::string& personId);
    bool Offline_findRecords(const std::string& persongId, int length, int index,
                             const std::string& startTime, const std::string& endTime, std::string& reData);
    bool Offline_findICRecords(const std::string& persongId, int length, int index,
                               const std::string& startTime, const std::string& endTime, std::string& reData);
    bool Offline_deleteRecords(const std::string& time, std::string& reData);
    bool Offline_deleteRecordsByUnixTime(std::int64_t unixTime, std::string& reData);
    // FTP from OfflineDeviceIP:8010; the directory comes from ftpUrl, its host and port are ignored.
    // rltMsg is written only on failure. ADestFile is replaced only by a complete transfer.
    bool Offline_DownloadImg(const std::string& ftpUrl, const std::string& ASourceFile,
                             const std::string& ADestFile);

    // ---- cloud operations ----
    // Every operation below fetches the token first (which may abandon it with EAbort, see token), then
    // sends one request to UrlRoot. rltMsg receives the reply's `msg`, or the failure text.

    // Shows token's messages; the window installs its modal box. Without it the messages go nowhere.
    vantor::TMessageHook OnCloudMessage;

    // Credentials. appauth and deviceauth ask AuthUrlRoot; auth asks the cloud API. None calls token.
    bool appauth(const std::string& appId);
    bool auth(const std::string& versionNo, const std::string& appId);
    // The access token, fetching key pair and token first when missing. Shows a message and throws
    // EAbort when it cannot.
    std::string token();
    bool deviceauth(const std::string& deviceKey);

    // Devices and their people.
    bool CreateDevice(const std::string& deviceKey, const std::string& name, const std::string& tag);
    bool QueryDevice(const std::string& deviceKey, std::string& reData);
    bool UpdateDevice(const std::string& deviceKey, const std::string& name, const std::string& tag);
    bool EnableDevice(const std::string& deviceKey);
    bool DisableDevice(const std::string& deviceKey);
    bool bindingDevice(const std::string& deviceKey);
    // No request stands behind unbinding: sends nothing, changes nothing and returns false.
    bool disBindingDevice(const std::string& deviceKey);
    bool DeleteDevice(const std::string& deviceKey);
    bool SyncDevice(const std::string& deviceKey);
    bool DevRegPersons(const std::string& deviceKey, const std::string& personGuids);
    bool DevDelPersons(const std::string& deviceKey, const std::string& personGuids);
    bool GetDevSetting(const std::string& deviceKey, std::string& reData);
    // previewModType and recScore are accepted but not sent: the cloud has no field for them.
    bool SetDevSetting(const std::string& deviceKey, std::uint16_t ttsModType,
                       const std::string& ttsModContent, std::uint16_t displayModType,
                       const std::string& displayModContent, std::uint16_t comModType,
                       const std::string& comModContent, std::uint16_t recDisModType,
                       std::uint16_t previewModType, std::uint16_t recScore);
    bool PersonDevices(const std::string& guid, const std::string& deviceKeys);
    bool DelPersonDevices(const std::string& guid, const std::string& deviceKeys);

    // Persons, photos and registration on a device.
    bool CreatePerson(const std::string& name, const std::string& idNo, const std::string& phone,
                      std::string& guid, std::string& reData);
    bool DeletePerson(const std::string& guid);
    bool QueryPerson(const std::string& guid, std::string& reData);
    bool CreatePhoto(const std::string& userGuid, const std::string& img, std::uint8_t imgType,
                     std::string& imgGuid, std::string& reData);
    bool DeletePhoto(const std::string& userGuid, const std::string& photoGuid);
    bool QueryPhoto(const std::string& userGuid, std::string& reData);
    bool PhotoState(const std::string& userGuid, const std::string& photoGuid, std::string& reData);
    bool RegisterationState(const std::string& userGuid, const std::string& deviceKey, std::string& TaskId);
    bool Registeration(const std::string& userGuid, const std::string& deviceKey, const std::string& taskId);

    // Shrinks the picture file in place (landscape to at most 640 wide, portrait or square to at most
    // 480 high) and rewrites it as JPEG. Local only; touches no field.
    static bool resizePhoto(const std::string& imgFile);

    // The common cloud exchange: the row's fields from `args` (by name, in the row's order), its path
    // filled from them, then versionNo, appId, token and the fields (a form for POST and PUT, query keys for
    // GET and DELETE). On `result` 1 the row's payload goes to `out1`/`out2`.
    bool CloudExchange(const vantor::TCloudEndpoint& endpoint, vantor::TFields args,
                       std::string* out1 = nullptr, std::string* out2 = nullptr);

    // A LAN command of the catalog: its fields from `args` (by parameter name; a parameter missing there
    // takes the row's value), then the common exchange; `outs` receive the row's out-parameters in order.
    bool RunLan(const vantor::TLanCommand& command, std::span<const vantor::TArgView> args,
                std::span<std::string* const> outs = {});
    bool RunLan(const vantor::TLanCommand& command, std::initializer_list<vantor::TArgView> args,
                std::span<std::string* const> outs = {}) {
        return RunLan(command, std::span<const vantor::TArgView>(args.begin(), args.size()), outs);
    }

    // The common LAN exchange: `fields` follow `pass` in order (a form for POST, query keys for GET).
    // The values are views: a picture goes from the caller's text into Data with a single copy.
    bool LanExchange(const vantor::TLanRow& row, std::span<const vantor::TArgView> fields,
                     std::span<const vantor::TOut> outs = {});
    bool LanExchange(const vantor::TLanRow& row, std::initializer_list<vantor::TArgView> fields,
                     std::initializer_list<vantor::TOut> outs = {}) {
        return LanExchange(row, std::span<const vantor::TArgView>(fields.begin(), fields.size()),
                           std::span<const vantor::TOut>(outs.begin(), outs.size()));
    }

private:
    // Refuses the exchange when no terminal is bound (rltMsg says so, the event is reported unsent).
    bool Bound(const vantor::TLanRow& row);
    // The common LAN exchange once its request is made: sends it, reads the reply, writes rltMsg and `outs`.
    bool LanSend(const vantor::TLanRow& row, const std::string& url, const std::string& body,
                 std::span<const vantor::TOut> outs);
    // The last picture's form body: kept, so that the next picture of about its size is written into
    // memory already in use instead of pages the system must first hand over.
    std::string pictureBody_;
    void WriteOut(const vantor::Json& reply, std::span<const vantor::TOut> outs) const;
    // `record`, when observed, gets the commands sent and the server's replies.
    bool FtpDownload(const std::string& ftpUrl, const std::string& ASourceFile, const std::string& ADestFile,
                     vantor::TExchangeRecord* record);
};
