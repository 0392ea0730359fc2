#pragma once
// TVantor: one client object per terminal. LAN commands (Offline_*) talk to the terminal's HTTP interface
// on port 8090 and its FTP service on port 8010; the cloud operations talk to the open platform.
// Every operation is synchronous, returns its outcome as a Boolean plus the text rltMsg, writes its
// out-parameters only on success and never throws to its caller (the cloud token step excepted).
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/HttpClient.h"
#include "core/Fields.h"
#include "core/JsonText.h"

namespace vantor {

// How a LAN command differs from the common exchange.
enum class TMsgMode { Reply, Msg };     // rltMsg: the reply as compact JSON text, or only its `msg`
enum class TTest { Success, Result };   // `success` read as Boolean, or `result` read as integer == 1
enum class TOutMode { None, Data, DataReread, DataId, Reply };

struct TLanRow {
    THttpVerb verb;
    std::string_view path;  // below OfflineUrl, case as the terminal expects it
    TMsgMode msgMode = TMsgMode::Reply;
    TTest test = TTest::Success;
    bool outBeforeTest = false;  // the out-parameters are written with rltMsg, whatever the test says
};

struct TOut {
    TOutMode mode;
    std::string* target;
};

using TFields = std::vector<std::pair<std::string, std::string>>;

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

    void Offline_initialize(const std::string& DeviceIP, const std::string& PassWord);

    // ---- LAN commands: device administration ----

    // ---- LAN commands: persons, faces, access rules, records ----

    // ---- cloud operations ----

    // The common LAN exchange: `fields` follow `pass` in order (a form for POST, query keys for GET).
    bool LanExchange(const vantor::TLanRow& row, const vantor::TFields& fields,
                     std::initializer_list<vantor::TOut> outs = {});

private:
    void WriteOut(const vantor::Json& reply, std::initializer_list<vantor::TOut> outs) const;
};
