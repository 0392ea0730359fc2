#pragma once
// How an activity event reads: secrets masked, bytes of any kind made readable and cut to a bound, JSON
// bodies indented, and the one JSON line that the journal and the export write. No widgets here.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

#include "core/Activity.h"

namespace vantor {

// The most of one request or reply that the activity view keeps and shows; the journal keeps all.
constexpr qsizetype kActivityKeptBytes = 16 * 1024;
// A JSON body nested deeper than this is shown as it came, not indented.
constexpr int kPrettyJsonMaxDepth = 64;
// What a masked secret shows as.
inline constexpr char kMaskedSecret[] = "******";

// An event as the activity view keeps it: request and reply cut to kActivityKeptBytes, with the sizes
// they had.
struct TKeptActivity {
    TActivity event;
    qint64 requestBytes = 0;
    qint64 replyBytes = 0;
    bool fromJournal = false;  // read back from a journal file: secrets masked, only to look at
};
TKeptActivity KeepForView(TActivity activity);

// The request and reply with the values of `pass`, `oldPass`, `newPass`, `appSecret` and `token` (any
// letter case) replaced by "******" wherever they stand: form bodies, query strings and JSON members.
// The reply to a cloud "…/auth" request also has its `data` masked: that is where the token comes back.
struct TMaskedExchange {
    QByteArray request;
    QByteArray reply;
};
TMaskedExchange MaskSecrets(const QByteArray& request, const QByteArray& reply);

// Readable text of `bytes`: UTF-8 as it is, every byte that is not part of valid UTF-8 and every control
// character but tab, CR and LF as "\xNN". At most kActivityKeptBytes of it are shown; when `totalBytes`
// (the size of the whole message, which may be more than `bytes` holds) is larger than what is shown,
// "…(N bytes)" follows with N = `totalBytes`.
QString ShownText(const QByteArray& bytes, qint64 totalBytes);

// The message with its JSON body (after the blank line that ends the head, or the whole message when it
// has no head) indented by two blanks per level. Returned unchanged when the body is no JSON, is larger
// than kActivityKeptBytes or is nested deeper than kPrettyJsonMaxDepth.
QByteArray PrettyJsonMessage(const QByteArray& message);

// A kept event's request and reply as the view shows them: secrets masked unless `showSecrets`, a whole JSON
// body indented when `pretty`, bytes made readable (see ShownText).
struct TShownExchange {
    QString request;
    QString reply;
};
TShownExchange ShownExchange(const TKeptActivity& kept, bool showSecrets, bool pretty);

// "hh:mm:ss.zzz" in local time.
QString ActivityClockText(qint64 msSinceEpoch);
// ISO 8601 local time with milliseconds and the UTC offset: "2026-12-15T19:29:27.123+08:00".
QString ActivityIsoTime(qint64 msSinceEpoch);

// One event as one line of compact JSON, without the line break, secrets masked:
//   {"time":"…","source":"…","target":"…","durationMs":12,"outcome":"成功","request":"…","reply":"…"}
// durationMs is null when nothing was timed. A request or reply that is not valid UTF-8 is written as
// "requestBase64"/"replyBase64" instead. When the bytes given are only the start of a longer message,
// pass its whole size: "requestBytes"/"replyBytes" then say how long it was.
QByteArray ActivityJsonLine(const TActivity& activity, qint64 requestBytes = -1, qint64 replyBytes = -1);

// One line of a journal or an export read back (see ActivityJsonLine), kept as the view keeps events, marked
// fromJournal. Nothing when the line is no such object.
std::optional<TKeptActivity> ActivityFromJsonLine(const QByteArray& line);

// The parts of an HTTP request as the activity view kept it: "METHOD target HTTP/1.1", the header fields
// and the body. Nothing when the bytes are no whole HTTP request head.
struct TSplitRequest {
    QByteArray method;
    QByteArray target;  // as on the request line: path and query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};
std::optional<TSplitRequest> SplitHttpRequest(const QByteArray& request);

// A shell command line that sends `request` to `hostPort` with curl: the same method, path, headers that
// matter and body (a GET's query as -G data). Unless `showSecrets`, the secret fields of a GET's query and
// of a form body are read from the environment, as plain text that curl encodes: `pass` and `oldPass` from
// $VANTOR_PASS (as vantorctl reads it), `newPass` from $VANTOR_NEW_PASS, `token` from $VANTOR_TOKEN,
// `appSecret` from $VANTOR_APP_SECRET. Empty when the request is no whole HTTP request.
QString CurlCommand(const QByteArray& request, const QString& hostPort, bool showSecrets);

}  // namespace vantor
