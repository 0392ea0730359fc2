/*
 * Turns a recorded exchange back into a request and sends it again on a background worker.
 * Replayable rebuilds the verb, address, body and catalog row from the raw bytes. WithClockNow
 * refreshes the time fields in those same raw bytes, so it has to come before Replayable to have
 * an effect. TReplayer posts the request to its worker and reports through the sink, first from
 * the start hook and then with the outcome. The replays share one HTTP client.
 */
#include "app/Replay.h"

#include <algorithm>

#include "core/ActivityText.h"
#include "core/JsonText.h"
#include "core/TimeConv.h"

QString ReplaySource(const QString& source) {
    return QStringLiteral("重发：") + source;
}

// The request must be held whole: requestBytes has to equal the bytes at hand, else nothing is
// returned.
std::optional<TReplayable> Replayable(const vantor::TActivity& event, qint64 requestBytes) {
    if (event.kind != vantor::TActivityKind::Exchange || event.target.isEmpty() ||
        requestBytes != event.request.size())
        return std::nullopt;
    const std::optional<vantor::TSplitRequest> parts = vantor::SplitHttpRequest(event.request);
    if (!parts) return std::nullopt;
    TReplayable r;
    if (parts->method == "GET")
        r.verb = vantor::THttpVerb::Get;
    else if (parts->method == "POST")
        r.verb = vantor::THttpVerb::Post;
    else if (parts->method == "PUT")
        r.verb = vantor::THttpVerb::Put;
    else if (parts->method == "DELETE")
        r.verb = vantor::THttpVerb::Delete;
    else
        return std::nullopt;
    r.url = "http://" + event.target.toStdString() + parts->target.toStdString();
    r.body = parts->body.toStdString();
    // Strips the leading slash and the query: "/setTime?pass=1" has its '?' at 8, so mid(1, 7)
    // gives "setTime"; without a '?', -1 takes everything to the end.
    const QByteArray path =
        parts->target.mid(1, parts->target.indexOf('?') < 0 ? -1 : parts->target.indexOf('?') - 1);
    // The pointer leads into the catalog, so the table must outlive the queued request. No exact
    // match leaves command null.
    for (const vantor::TLanCommand& c : vantor::LanCommands())
        if (path == QByteArray(c.row.path.data(), static_cast<qsizetype>(c.row.path.size()))) r.command = &c;
    return r;
}

// A parameter flagged as key is reason enough, even on a row not marked drastic.
bool AsksBeforeReplay(const vantor::TLanCommand& command) {
    return command.drastic ||
           std::any_of(command.params.begin(), command.params.end(), [](const auto& p) { return p.key; });
}

bool FollowsClock(const vantor::TLanCommand& command) {
    return std::any_of(command.params.begin(), command.params.end(),
                       [](const auto& p) { return p.follows == vantor::TFollows::Now; });
}

namespace {

// "a=1&b=2" with the value of each field in `names` replaced by `value`.
QByteArray Replaced(const QByteArray& pairs, const QList<QByteArray>& names, const QByteArray& value) {
    QList<QByteArray> parts = pairs.split('&');
    for (QByteArray& part : parts) {
        // A field without '=' is matched by its whole text and gains one: with names {a} and value
        // 5, "a&b=2" becomes "a=5&b=2".
        const qsizetype eq = part.indexOf('=');
        if (names.contains(eq < 0 ? part : part.left(eq)))
            part = (eq < 0 ? part : part.left(eq)) + '=' + value;
    }
    return parts.join('&');
}

}  // namespace

QByteArray WithClockNow(const QByteArray& request, const vantor::TLanCommand& command) {
    QList<QByteArray> names;
    // A parameter with a non-empty member is passed over, so its value stays as first sent.
    for (const vantor::TCommandParam& p : command.params)
        if (p.follows == vantor::TFollows::Now && p.member.empty())
            names << QByteArray(p.field.data(), static_cast<qsizetype>(p.field.size()));
    const qsizetype end = request.indexOf("\r\n\r\n");
    if (names.isEmpty() || end < 0) return request;
    const QByteArray now = QByteArray::number(static_cast<qlonglong>(::DateTimeToUnixMs(vantor::NowLocal())));
    // Splitting at '\n' leaves the '\r' on the lines but the last, whose line end was cut off with
    // the separator; the Content-Length rewrite puts a '\r' back only where one stood.
    QList<QByteArray> head = request.left(end).split('\n');
    // The body is renewed before the headers because Content-Length takes its size: "t=1" with a
    // 13-digit time grows from 3 bytes to 15.
    const QByteArray body = Replaced(request.mid(end + 4), names, now);
    // The request line's query.
    QByteArray& line = head[0];
    // The query lies between the first '?' and the last space, the one before the HTTP version.
    const qsizetype query = line.indexOf('?'), space = line.lastIndexOf(' ');
    if (query >= 0 && space > query)
        line = line.left(query + 1) + Replaced(line.mid(query + 1, space - query - 1), names, now) +
               line.mid(space);
    for (QByteArray& header : head)
        if (header.toLower().startsWith("content-length:"))
            header = header.left(header.indexOf(':') + 1) + ' ' + QByteArray::number(body.size()) +
                     (header.endsWith('\r') ? "\r" : "");
    return head.join('\n') + "\r\n\r\n" + body;
}

TReplayer::TReplayer(vantor::TActivityHook sink)
    : sink_(std::move(sink)),
      client_(std::make_shared<vantor::THttpClient>()),
      worker_([client = client_]() mutable { client.reset(); }) {
    // client_ is declared before worker_, so it is destroyed after it and the raw pointer stays
    // valid for the stop hook.
    worker_.OnStop([raw = client_.get()] { raw->Abort(); });
}

TReplayer::~TReplayer() {
    worker_.Abandon();
}

void TReplayer::Replay(TReplayable request, const QString& originalSource) {
    worker_.Post([client = client_, sink = sink_, request = std::move(request),
                  source = ReplaySource(originalSource)] {
        vantor::TExchangeRecord record;
        // The hook refers to the job's own sink and source, so it must not be called once the job
        // has ended.
        if (sink)
            record.onStart = [&sink, &source](const vantor::TExchangeRecord& r) {
                sink(r.InFlight(vantor::TActivityKind::Exchange, source));
            };
        std::string response;
        vantor::TJsonReply got =
            vantor::RequestJson(*client, request.verb, request.url, request.body, response, &record);
        QString outcome;
        // A transport failure or a reply that is not JSON also drops the connection; an empty or
        // parsed reply leaves it alone.
        switch (got.end) {
            case vantor::TJsonReply::TEnd::Transport:
                client->Disconnect();
                outcome = QString::fromStdString(got.error);
                break;
            case vantor::TJsonReply::TEnd::Empty:
                outcome = vantor::Verdict(false);
                break;
            case vantor::TJsonReply::TEnd::NotJson:
                client->Disconnect();
                outcome = QString::fromStdString(vantor::kNotJsonReply + got.error);
                break;
            case vantor::TJsonReply::TEnd::Parsed: {
                // Judged as the command's row judges it; a request no row knows, by its status alone.
                bool ok = true;
                // {"result":1,"success":false} passes for a row tested by result and fails for one
                // tested by Success.
                if (request.command)
                    ok = request.command->row.test == vantor::TTest::Success
                             ? vantor::ReadBool(got.json, "success")
                             : vantor::ReadInt(got.json, "result") == 1;
                outcome = vantor::Verdict(ok);
                break;
            }
        }
        // Failures are reported here too. Finishing consumes the record, so nothing may read it
        // afterwards.
        if (sink) sink(std::move(record).Finish(vantor::TActivityKind::Exchange, source, outcome));
    });
}
