/*
 * Runs one command on a client made for that call and sorts what happened into a TCallResult.
 * RunCall points the client at the target, lets the command's own function do the exchanges, then
 * judges by the end of the last one whether the call succeeded, was refused or got no usable
 * answer. The output functions work from that result alone, so they can be used after the client
 * is gone.
 */
#include "cli/Call.h"

#include "cli/Targets.h"
#include "client/PrintRule.h"
#include "client/Vantor.h"
#include "core/Activity.h"
#include "core/ActivityText.h"
#include "core/Text.h"

namespace vantor::cli {

namespace {

// JSON on one line: control characters inside texts escaped, so that a line of output is a value.
std::string OneLineJson(const Json& value) {
    // An indent of -1 puts everything on one line. The replace handler substitutes invalid UTF-8,
    // where the default one would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A member shown as plain text: nothing when it is missing or null.
std::string Shown(const Json& reply, const char* name) {
    if (!reply.is_object()) return {};
    const auto it = reply.find(name);
    if (it == reply.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : OneLineJson(*it);
}

}  // namespace

void Bind(TVantor& v, const TTarget& target) {
    v.Offline_initialize(target.ip, target.pass, target.httpPort, target.ftpPort, target.readTimeoutMs);
}

TCallResult RunCall(const TCommandDef& def, const TArgs& args, const TTarget& target, bool dryRun) {
    TCallResult r;
    r.command = def.name;
    r.target = target;
    TVantor v;
    Bind(v, target);
    if (dryRun) {
        const auto keep = [&r](const std::string& request) {
            const QByteArray bytes = QByteArray::fromStdString(request);
            r.requests.push_back(MaskSecrets(bytes, {}).request.toStdString());
        };
        v.IdHTTP->OnDryRun = keep;
        v.IdFTP->OnDryRun = keep;
        // What run returns is not looked at: nothing was sent, so there is no reply to judge. The
        // two hooks above have filled r.requests by the time it is back.
        def.run(v, args, target, r.reData);
        r.dryRun = true;
        r.ok = true;
        r.exit = kExitOk;
        r.reData.clear();
        return r;
    }
    const TActivityClock clock;
    r.ok = def.run(v, args, target, r.reData);
    r.durationMs = clock.ElapsedMs();
    r.printed = PrintedText(def.print, r.ok, v.rltMsg, r.reData);
    // The last exchange's reply, as the client read it, when it had one.
    const auto end = v.lastExchangeEnd;
    // Any other end leaves r.reply null, which DataText and CallJson take as no reply.
    if (end == TExchangeEnd::Accepted || end == TExchangeEnd::Refused) {
        std::string ignored;
        // Reset to null, so a reply that cannot be parsed counts as none.
        if (!ParseRepairedJson(v.Response, r.reply, ignored)) r.reply = Json();
    }

    if (r.ok) {
        r.exit = kExitOk;
        return r;
    }
    // Checked before the general failure below, so that a "no" from the terminal keeps its own
    // exit code.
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

std::string DataText(const TCallResult& r) {
    if (r.reply.is_null()) return r.reData;
    const std::string data = Shown(r.reply, "data");
    // A data member that is missing, null or an empty text falls through: {"data":"","msg":"done"}
    // shows "done".
    return data.empty() ? Shown(r.reply, "msg") : data;
}

std::string FailureText(const TCallResult& r) {
    if (r.exit != kExitRefused) return r.error;
    const std::string msg = Shown(r.reply, "msg");
    return "refused: " + (msg.empty() ? OneLineJson(r.reply) : msg);
}

void PrintRequests(const TCallResult& r, std::FILE* out) {
    for (const std::string& request : r.requests) {
        std::fwrite(request.data(), 1, request.size(), out);
        // A request ending in CRLF has already ended its last line, so one newline makes the empty
        // line; any other needs two.
        std::fputs(request.size() >= 2 && request.compare(request.size() - 2, 2, "\r\n") == 0 ? "\n" : "\n\n",
                   out);
    }
}

Json CallJson(const TCallResult& r) {
    Json j = Json::object();
    j["command"] = r.command;
    j["target"] = TargetAddress(r.target);
    if (!r.target.name.empty()) j["name"] = r.target.name;
    j["ok"] = r.ok;
    j["exit"] = r.exit;
    j["reply"] = r.reply;
    // Null on success, so a reader can test the member without comparing texts.
    j["error"] = r.error.empty() ? Json() : Json(r.error);
    j["duration"] = r.durationMs;
    if (r.dryRun) {
        j["dryRun"] = true;
        j["requests"] = r.requests;
    }
    return j;
}

}  // namespace vantor::cli
