/*
 * Turns LAN commands into HTTP requests to the bound terminal, and the JSON replies into a
 * Boolean, rltMsg and the caller's out-parameters. RunLan goes through LanExchange, which
 * assembles the request in Data, while SendFacePicture writes its own form body; both routes meet
 * in LanSend. Offline_initialize has to come first, because Bound refuses an exchange while
 * OfflineUrl is empty. LanSend overwrites rltMsg, Response and lastExchangeEnd, so a caller must
 * read them before the next command. An observed exchange carries a record from ExchangeRecord to
 * Report.
 */
#include "client/Vantor.h"
#include "core/Ports.h"
#include "core/Text.h"

#include <QDateTime>

#include <algorithm>
#include <deque>
#include <vector>

using namespace vantor;

namespace {
// The application-authentication server's base address.
constexpr const char* kAuthUrlRoot = "http://127.0.0.1:9901/";
}  // namespace

// OfflineUrl starts empty, which is the state Bound recognises as "no terminal yet".
TVantor::TVantor()
    : IdHTTP(std::make_unique<THttpClient>()),
      IdFTP(std::make_unique<TFtpClient>()),
      UrlRoot(vantor::kCloudUrlRoot),
      versionNo("v1"),
      AuthUrlRoot(kAuthUrlRoot) {}

TVantor::~TVantor() = default;

// Sets only the address and password. After a call of the longer overload, the FTP port and the
// time-outs keep their values, while the HTTP port in OfflineUrl returns to kTerminalHttpPort.
void TVantor::Offline_initialize(const std::string& DeviceIP, const std::string& PassWord) {
    OfflineDeviceIP = DeviceIP;
    OfflineUrl = "http://" + HostPort(DeviceIP, kTerminalHttpPort) + "/";
    OfflinePass = PassWord;
}

void TVantor::Offline_initialize(const std::string& DeviceIP, const std::string& PassWord,
                                 unsigned short httpPort, unsigned short ftpPort, int readTimeoutMs) {
    // Has to run before the next line, since it writes OfflineUrl with the default port, which is
    // then replaced.
    Offline_initialize(DeviceIP, PassWord);
    OfflineUrl = "http://" + HostPort(DeviceIP, httpPort) + "/";
    IdFTP->Port = ftpPort;
    IdHTTP->ReadTimeout = readTimeoutMs;
    IdFTP->ReadTimeout = readTimeoutMs;
}

bool TVantor::RunLan(const TLanCommand& command, std::span<const TArgView> args,
                     std::span<std::string* const> outs) {
    // The fields are views and may point at texts held here, so storage must live until
    // LanExchange returns. A deque does not move its elements when it grows at the end, so earlier
    // views stay valid.
    std::deque<std::string> storage;
    const std::vector<TArgView> fields = CommandFields(command, args, storage);
    std::vector<TOut> targets;
    // A command with two outs called with one target gets a null second target, which WriteOut
    // skips. Targets beyond the command's outs are ignored.
    for (std::size_t i = 0; i < command.outs.size(); ++i)
        targets.push_back({command.outs[i], i < outs.size() ? outs[i] : nullptr});
    return LanExchange(command.row, fields, targets);
}

bool TVantor::Bound(const TLanRow& row) {
    if (!OfflineUrl.empty()) return true;
    // never bound: nothing to send to
    rltMsg = "Not bound to a terminal: Offline_initialize has not been called.";
    // Counted as a transport failure, so that a caller does not take it for a refusal by the
    // terminal.
    lastExchangeEnd = TExchangeEnd::Transport;
    if (OnActivity)
        OnActivity(NotSentActivity(
            TActivityKind::Exchange,
            !ActivityCaption.isEmpty()
                ? ActivityCaption
                : '/' + QString::fromUtf8(row.path.data(), static_cast<qsizetype>(row.path.size())),
            QString::fromStdString(rltMsg)));
    return false;
}

bool TVantor::LanExchange(const TLanRow& row, std::span<const TArgView> fields, std::span<const TOut> outs) {
    if (!Bound(row)) return false;
    const std::pair<std::string_view, std::string_view> pass[] = {{"pass", OfflinePass}};
    // The row's path has no leading slash, because OfflineUrl already ends with one.
    const TRequestParts request =
        AssembleRequest(row.verb, OfflineUrl + std::string(row.path), pass, fields, Data);
    return LanSend(row, request.url, request.body, outs);
}

bool TVantor::SendFacePicture(const TLanCommand& command, const std::string& personId,
                              const std::string& faceId, std::string_view pictureBytes, std::string& reData) {
    // A picture parameter whose member is not empty does not count here; the command is then
    // refused below.
    const auto picture = std::find_if(command.params.begin(), command.params.end(), [](const auto& p) {
        return p.member.empty() &&
               (p.kind == TParamKind::PictureFlat || p.kind == TParamKind::PictureWrapped);
    });
    if (picture == command.params.end() ||
        (command.row.verb != THttpVerb::Post && command.row.verb != THttpVerb::Put)) {
        // This refusal comes before Bound and LanSend, so it changes rltMsg alone: no event is
        // reported and lastExchangeEnd keeps its value.
        rltMsg = std::string(command.name) + " sends no picture in a form.";
        return false;
    }
    if (!Bound(command.row)) return false;

    std::deque<std::string> storage;
    // Arguments are matched by parameter name, so the picture goes in under picture->name; the
    // form below recognises it by picture->field, the name it is sent under.
    const TArgView args[] = {
        {"personId", personId}, {"faceId", faceId}, {picture->name, pictureBytes}, {"isEasyWay", "true"}};
    std::vector<TFormField> form{{"pass", OfflinePass}};
    for (const auto& [name, value] : CommandFields(command, args, storage))
        form.push_back({name, value, name == picture->field});
    FormBody(form, pictureBody_);

    std::vector<TOut> targets;
    // With two outs, the first keeps a null target and is skipped by WriteOut, and the second
    // writes reData.
    for (const TOutMode mode : command.outs) targets.push_back({mode, nullptr});
    if (!targets.empty()) targets.back().target = &reData;  // the method's last out-parameter
    return LanSend(command.row, OfflineUrl + std::string(command.row.path), pictureBody_, targets);
}

// Sorts the outcome by how the request ended, and only a parsed reply goes on to the row's test.
// On each path rltMsg and lastExchangeEnd are set before Report, so a hook that reads them at the
// end event sees this exchange's values.
bool TVantor::LanSend(const TLanRow& row, const std::string& url, const std::string& body,
                      std::span<const TOut> outs) {
    const auto note = [this](TExchangeEnd end) { lastExchangeEnd = end; };
    rltMsg.clear();
    Response.clear();

    std::optional<TExchangeRecord> record = ExchangeRecord();  // reported once the reply has been read
    const TJsonReply got = RequestJson(*IdHTTP, row.verb, url, body, Response, record ? &*record : nullptr);
    switch (got.end) {
        case TJsonReply::TEnd::Transport:
            IdHTTP->Disconnect();
            rltMsg = got.error;
            note(TExchangeEnd::Transport);
            Report(record, QString::fromStdString(rltMsg));
            return false;
        // rltMsg stays empty from the clear above, and unlike the two failures beside it this end
        // keeps the connection.
        case TJsonReply::TEnd::Empty:
            note(TExchangeEnd::EmptyReply);
            Report(record, Verdict(false));
            return false;
        case TJsonReply::TEnd::NotJson:
            IdHTTP->Disconnect();
            rltMsg = kNotJsonReply + got.error;
            note(TExchangeEnd::NotJson);
            Report(record, QString::fromStdString(rltMsg));
            return false;
        case TJsonReply::TEnd::Parsed:
            break;
    }
    const Json& reply = got.json;
    if (row.msgMode == TMsgMode::Msg) {
        rltMsg = ReadText(reply, "msg");
    } else {
        std::string text;
        text.reserve(Response.size());  // about the compact text's size: it is not grown copy by copy
        AppendCompactJson(text, reply);
        rltMsg = std::move(text);
    }
    // Rows with outBeforeTest fill the out-parameters even from a refused reply. For the others a
    // refusal leaves them untouched.
    if (row.outBeforeTest) WriteOut(reply, outs);

    // For a row tested by result, 1 is accepted and any other number is Refused.
    const bool ok = row.test == TTest::Success ? ReadBool(reply, "success") : ReadInt(reply, "result") == 1;
    if (ok && !row.outBeforeTest) WriteOut(reply, outs);
    note(ok ? TExchangeEnd::Accepted : TExchangeEnd::Refused);
    Report(record, Verdict(ok));
    return ok;
}

// Report calls OnActivity without testing it again, so the hook must stay set until the exchange
// has ended. The start callback holds this client's pointer, so the client must outlive the record
// too.
std::optional<TExchangeRecord> TVantor::ExchangeRecord() const {
    if (!OnActivity) return std::nullopt;
    std::optional<TExchangeRecord> record(std::in_place);
    if (ReportStarts)
        record->onStart = [this](const TExchangeRecord& r) {
            OnActivity(r.InFlight(TActivityKind::Exchange, EventSource(r.path)));
        };
    return record;
}

QString TVantor::EventSource(const QString& path) const {
    return ActivityCaption.isEmpty() ? path : ActivityCaption;
}

void TVantor::Report(std::optional<TExchangeRecord>& record, const QString& outcome) const {
    if (!record) return;
    // Taken before the record is moved from, because EventSource may need its path.
    QString source = EventSource(record->path);
    OnActivity(std::move(*record).Finish(TActivityKind::Exchange, std::move(source), outcome));
    // An emptied record makes a second Report for the same exchange do nothing.
    record.reset();
}

void TVantor::WriteOut(const Json& reply, std::span<const TOut> outs) const {
    for (const TOut& out : outs) {
        if (!out.target) continue;
        switch (out.mode) {
            case TOutMode::None:
                break;
            case TOutMode::Data:
                *out.target = ReadText(reply, "data");
                break;
            case TOutMode::Reply:
                *out.target = CompactJson(reply);
                break;
            // With data holding the object {"id":"7","n":1}, DataReread writes the whole object as
            // compact JSON and DataId writes just 7.
            case TOutMode::DataReread:
            case TOutMode::DataId: {
                // Data that is already JSON reads back as itself; data that does not parse leaves the
                // out-parameter as it was, and success stands.
                Json parsed;
                if (const Json* d = MemberAsJson(reply, "data", parsed))
                    *out.target = out.mode == TOutMode::DataReread ? CompactJson(*d) : ReadText(*d, "id");
                // The pointer d may refer into parsed, so this waits until the text has been
                // copied out.
                ReleaseJson(parsed);
                break;
            }
        }
    }
}
