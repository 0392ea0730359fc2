#include "cli/Call.h"

#include <chrono>

#include "client/PrintRule.h"
#include "client/Vantor.h"

namespace vantor::cli {

namespace {

// The window's print rules, and the download line of our own.
std::string Printed(TPrint print, bool ok, const std::string& rltMsg, const std::string& reData) {
    switch (print) {
        case TPrint::Rule:
            return PrintedText(TPrintRule::Rule, ok, rltMsg, reData);
        case TPrint::RltMsg:
            return PrintedText(TPrintRule::RltMsg, ok, rltMsg, reData);
        case TPrint::FaceCreate:
            return PrintedText(TPrintRule::FaceCreate, ok, rltMsg, reData);
        case TPrint::Download:
            return ok ? "downloaded " + reData : rltMsg;
    }
    return rltMsg;
}

}  // namespace

TCallResult RunCall(const TCommandDef& def, const TArgs& args, const TTarget& target) {
    TCallResult r;
    r.command = def.name;
    r.target = target;
    TVantor v;
    v.Offline_initialize(target.ip, target.pass);
    const auto started = std::chrono::steady_clock::now();
    r.ok = def.run(v, args, target, r.reData);
    r.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    r.printed = Printed(def.print, r.ok, v.rltMsg, r.reData);
    // The last exchange's reply, as the client read it, when it had one.
    const auto end = v.lastExchangeEnd;
    if (end == TExchangeEnd::Accepted || end == TExchangeEnd::Refused) {
        std::string ignored;
        if (!ParseJson(SanitizeUtf8(v.Response), r.reply, ignored)) r.reply = Json();
    }

    if (r.ok) {
        r.exit = kExitOk;
        return r;
    }
    if (end == TExchangeEnd::Refused) {
        r.exit = kExitRefused;
        const std::string msg = ReadText(r.reply, "msg");
        r.error = msg.empty() ? "refused by the terminal" : msg;
        return r;
    }
    r.exit = kExitTransport;
    if (end == TExchangeEnd::EmptyReply)
        r.error = "the terminal's reply was empty";
    else
        r.error = v.rltMsg.empty() ? "no reply" : v.rltMsg;
    return r;
}

Json CallJson(const TCallResult& r) {
    Json j = Json::object();
    j["command"] = r.command;
    j["target"] = r.target.ip;
    if (!r.target.name.empty()) j["name"] = r.target.name;
    j["ok"] = r.ok;
    j["exit"] = r.exit;
    j["reply"] = r.reply;
    j["error"] = r.error.empty() ? Json() : Json(r.error);
    j["duration"] = r.durationMs;
    return j;
}

}  // namespace vantor::cli
