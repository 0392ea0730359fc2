#pragma once
// One simulated terminal: its settings, persons, faces and records, the request handler of its HTTP
// interface and the picture tree its FTP service serves. No I/O happens here: the servers around it read
// requests and write replies, and carry out the events a request or a timer asks for.
//
// Every member function locks the terminal, so the servers may call them from any thread of their pool.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/JsonText.h"

namespace vantor::sim {

using TParams = std::vector<std::pair<std::string, std::string>>;

// One request as the HTTP server hands it over: the path without its leading "/" and without the query,
// and the query and form parameters, form body first.
struct TRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;
    TParams params;
};

struct TReply {
    int status = 200;
    std::string body;  // JSON text
    bool success = false;
    std::string msg;    // the reply's `msg`, for the log
    std::string allow;  // a 405's Allow header: the methods the path takes
};

// The value of the first parameter called `name`, or nullptr.
const std::string* Param(const TParams& params, std::string_view name);

// The envelope of every reply, the terminal's and the simulator's own: {"success", "result" (1 or 0),
// "msg", "data"} as JSON text, and as a reply with its status.
std::string JsonReplyText(bool ok, const std::string& msg, Json data);
TReply JsonReply(bool ok, const std::string& msg, Json data = "", int status = 200);
// The refusal of a method the path does not take: 405, naming the ones it does ("GET", "GET, POST").
TReply MethodNotAllowed(const std::string& msg, std::string allow);

// A callback the terminal wants posted: target address, form fields and a short description for the log.
struct TEvent {
    enum class Kind { Recognition, Heartbeat, ImgReg };
    Kind kind = Kind::Recognition;
    std::string url;  // empty: no address set, nothing is posted
    TParams fields;
    std::string summary;
    // The record frame for linked consoles (recognitions only).
    std::string deviceKey, personGuid, showTime;
};

// What a request asks of the servers once its reply is on its way.
struct TEffects {
    bool restart = false;
    std::vector<TEvent> events;
};

struct TTerminalLimits {
    std::size_t maxRecords = 5000;           // the oldest records go first, as on a full terminal
    std::size_t maxPictureBytes = 8u << 20;  // a decoded picture
    int maxPageLength = 1000;
    std::size_t maxPersons = 100000;
    std::size_t maxFaces = 100000;  // --face-capacity
};

// What the FTP service finds at a path.
struct TFtpNode {
    enum class Kind { None, Dir, File } kind = Kind::None;
    std::shared_ptr<const std::string> bytes;
    std::int64_t timeMs = 0;
};
struct TFtpEntry {
    std::string name;
    bool dir = false;
    std::size_t size = 0;
    std::int64_t timeMs = 0;
};

class TTerminal {
public:
    TTerminal(std::string address, unsigned short httpPort, unsigned short ftpPort, std::string password,
              TTerminalLimits limits = {});
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;

    const std::string& Address() const { return address_; }
    const std::string& DeviceKey() const { return deviceKey_; }

    // The HTTP interface: maps a request and the terminal's state to a reply (and effects to carry out).
    TReply Handle(const TRequest& request, TEffects& effects);

    // A recognition of `personId`, of a random registered person when it is empty, or of a stranger.
    // `card` makes it a card record. Fails (false, `error`) for an unknown person.
    bool Recognize(const std::string& personId, bool stranger, bool card, TEvent& event, std::string& error);
    TEvent Heartbeat();

    // The FTP tree: "/face/<faceId>.<ext>", "/record/<yyyymmdd>/<n>.jpg". Paths are absolute and normalised.
    TFtpNode Lookup(const std::string& path) const;
    std::vector<TFtpEntry> List(const std::string& dir) const;

    // Persons, faces, records, the password, the settings, the identify modes, the callback addresses and
    // the heartbeat interval as JSON, and back. Load replaces what the JSON holds and leaves the rest (a file
    // of an older simulator has no settings); false with `error` on a bad file, and nothing changed.
    Json SaveState() const;
    bool LoadState(const Json& state, std::string& error);
    // A sample person with a face picture and a few records, so that a fresh terminal has something to show.
    void Seed();

    std::size_t PersonCount() const;
    std::size_t FaceCount() const;
    std::size_t RecordCount() const;
    std::string Password() const;
    std::string CallbackUrl(TEvent::Kind kind) const;
    // Seconds between heartbeats, 0: on demand only. The simulator's timer reads it at start.
    double HeartbeatSeconds() const;
    void SetHeartbeatSeconds(double seconds);

private:
    struct TPerson {
        std::string id, name, idcardNum;
        std::string passtime;    // "hh:mm:ss,hh:mm:ss[,...]", empty: any time
        std::string validUntil;  // "yyyy-mm-dd hh:mm:ss", empty: no end
    };
    struct TFace {
        std::string faceId, personId, ext, feature;
        std::shared_ptr<const std::string> picture;
        std::int64_t timeMs = 0;
    };
    struct TRecord {
        std::uint64_t seq = 0;
        std::string personId;
        std::int64_t timeMs = 0;
        int state = 1;
        std::string type;  // "face" or "card"
        std::shared_ptr<const std::string> picture;
    };
    struct TSettings {
        Json config, identifyModel, netInfo, wifi;
        int orientation = 1, screenMode = 1;
        std::string logo, background, bigScreenInfo;
        std::string recognitionUrl, heartbeatUrl, imgRegUrl;
        std::int64_t clockOffsetMs = 0;
        std::uint64_t doorOpenings = 0;
    };
    // A member function, or a lambda in Commands(), which sees the terminal's state as members do.
    using THandler = std::function<TReply(TTerminal&, const TRequest&, TEffects&)>;
    struct TCommand {
        const char* verb;
        THandler handler;
        // The catalog's fields of the command, in wire order, that a request must carry ("缺少参数…"
        // before the handler runs); the handler checks the optional ones itself.
        std::vector<std::string_view> required;
    };

    // Handlers, called with the lock held and the password checked.
    TReply SetPassWord(const TRequest&, TEffects&);
    TReply SetNetInfo(const TRequest&, TEffects&);
    TReply SetWifi(const TRequest&, TEffects&);
    TReply SetTime(const TRequest&, TEffects&);
    TReply RestartDevice(const TRequest&, TEffects&);
    TReply Reset(const TRequest&, TEffects&);
    TReply SetConfig(const TRequest&, TEffects&);
    TReply SetIdentifyModel(const TRequest&, TEffects&);
    TReply SetScreenOrt(const TRequest&, TEffects&);
    TReply SetScreenMode(const TRequest&, TEffects&);
    TReply ChangeLogo(const TRequest&, TEffects&);
    TReply SetBigScreenInfo(const TRequest&, TEffects&);
    TReply SetActScreenImg(const TRequest&, TEffects&);
    TReply SetIdentifyCallBack(const TRequest&, TEffects&);
    TReply SetDeviceHeartBeat(const TRequest&, TEffects&);
    TReply SetImgRegCallBack(const TRequest&, TEffects&);
    TReply OpenDoor(const TRequest&, TEffects&);
    TReply GetDeviceKey(const TRequest&, TEffects&);
    TReply PersonCreate(const TRequest&, TEffects&);
    TReply PersonCreateOrUpdate(const TRequest&, TEffects&);
    TReply PersonUpdate(const TRequest&, TEffects&);
    TReply PersonDelete(const TRequest&, TEffects&);
    TReply PersonFind(const TRequest&, TEffects&);
    TReply FaceCreate(const TRequest&, TEffects&);
    TReply FaceCreateOrUpdate(const TRequest&, TEffects&);
    TReply FaceUpdate(const TRequest&, TEffects&);
    TReply FaceDelete(const TRequest&, TEffects&);
    TReply FaceFind(const TRequest&, TEffects&);
    TReply FaceDeletePerson(const TRequest&, TEffects&);
    TReply FaceTakeImg(const TRequest&, TEffects&);
    TReply IcCardRegist(const TRequest&, TEffects&);
    TReply CreatePasstime(const TRequest&, TEffects&);
    TReply DeletePasstime(const TRequest&, TEffects&);
    TReply PermissionsCreate(const TRequest&, TEffects&);
    TReply PermissionsDelete(const TRequest&, TEffects&);
    TReply FindRecords(const TRequest&, TEffects&);
    TReply FindICRecords(const TRequest&, TEffects&);
    TReply DeleteRecords(const TRequest&, TEffects&);
    TReply DeleteRecordsByUnixTime(const TRequest&, TEffects&);

    static const std::map<std::string, TCommand, std::less<>>& Commands();
    TReply PersonWrite(const TRequest& r, bool create, bool update);
    TReply FaceWrite(const TRequest& r, bool create, bool update, bool resultTest);
    TReply FaceLibraryFull() const;
    TReply CallbackAddress(const TRequest& r, const char* field, std::string TSettings::*target);
    TReply ListRecords(const TRequest& r, const char* type);
    std::size_t DeleteRecordsBefore(std::int64_t cutMs, bool inclusive);
    void AddRecord(TRecord record);
    std::int64_t NowMs() const;
    std::string FtpUrl(const std::string& path) const;
    std::string FacePath(const TFace& f) const;
    std::string RecordPath(const TRecord& r) const;
    Json FaceJson(const TFace& f) const;
    Json PersonJson(const TPerson& p) const;
    TEvent ImgRegEvent(const TFace& face);
    void FactorySettings();
    std::size_t RemovePersonLocked(const std::string& id);

    const std::string address_;
    const unsigned short httpPort_, ftpPort_;
    const std::string factoryPassword_;
    const TTerminalLimits limits_;
    const std::string deviceKey_;

    mutable std::mutex mu_;
    std::string password_;
    TSettings settings_;
    std::map<std::string, TPerson> persons_;
    std::map<std::string, TFace> faces_;
    std::map<std::uint64_t, TRecord> records_;
    std::uint64_t nextRecord_ = 1;
    std::uint64_t nextFace_ = 1;
    double heartbeatSeconds_ = 0;
    std::mt19937 random_;
};

// "yyyy-mm-dd hh:mm:ss" to the terminal's millisecond clock; nothing for any other text.
std::optional<std::int64_t> ParseDateTimeMs(std::string_view text);

}  // namespace vantor::sim
