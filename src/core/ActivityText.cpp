#include "core/ActivityText.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/JsonText.h"
#include "core/Text.h"

namespace vantor {

namespace {

constexpr std::array<std::string_view, 5> kSecretNames = {"pass", "oldpass", "newpass", "appsecret", "token"};

bool IsKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool SameName(const char* p, qsizetype length, std::string_view name) {
    if (length != static_cast<qsizetype>(name.size())) return false;
    for (qsizetype i = 0; i < length; ++i) {
        if (AsciiLower(p[i]) != name[static_cast<size_t>(i)]) return false;
    }
    return true;
}

bool IsSecretName(const char* p, qsizetype length, bool authData) {
    for (std::string_view name : kSecretNames)
        if (SameName(p, length, name)) return true;
    return authData && SameName(p, length, "data");
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One pass over the message: every `name=value` whose name starts a field (start, "&", "?", ";", a blank
// or a line break before it) and every JSON member `"name": value` with a secret name gets its value
// replaced. `authData` adds the JSON member `data` (only ever in a reply to the cloud's token request).
QByteArray MaskMessage(const QByteArray& in, bool authData) {
    const char* s = in.constData();
    const qsizetype n = in.size();
    QByteArray out;
    qsizetype copied = 0;  // in[copied..] is still to be copied to out
    auto replace = [&](qsizetype from, qsizetype to, const char* with) {
        if (out.isEmpty()) out.reserve(n);
        out.append(s + copied, from - copied);
        out.append(with);
        copied = to;
    };
    qsizetype i = 0;
    while (i < n) {
        if (!IsKeyChar(s[i]) || (i > 0 && IsKeyChar(s[i - 1]))) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && IsKeyChar(s[j])) ++j;
        const char before = i > 0 ? s[i - 1] : '&';
        const bool quoted = before == '"';
        if (!IsSecretName(s + i, j - i, authData && quoted)) {
            i = j;
            continue;
        }
        if (!quoted && j < n && s[j] == '=' &&
            (before == '&' || before == '?' || before == ';' || IsBlank(before))) {
            qsizetype end = j + 1;
            while (end < n && s[end] != '&' && s[end] != '#' && static_cast<unsigned char>(s[end]) > ' ')
                ++end;
            replace(j + 1, end, kMaskedSecret);
            i = end;
            continue;
        }
        if (quoted && j < n && s[j] == '"') {
            qsizetype k = j + 1;
            while (k < n && IsBlank(s[k])) ++k;
            if (k < n && s[k] == ':') {
                ++k;
                while (k < n && IsBlank(s[k])) ++k;
                if (k < n && s[k] == '"') {
                    qsizetype end = k + 1;
                    while (end < n && s[end] != '"') end += s[end] == '\\' ? 2 : 1;
                    if (end > n) end = n;
                    replace(k + 1, end, kMaskedSecret);
                    i = end;
                    continue;
                }
                if (k < n && s[k] != '{' && s[k] != '[') {
                    qsizetype end = k;
                    while (end < n && s[end] != ',' && s[end] != '}' && s[end] != ']' && !IsBlank(s[end]))
                        ++end;
                    replace(k, end, "\"******\"");
                    i = end;
                    continue;
                }
            }
        }
        i = j;
    }
    if (copied == 0) return in;
    out.append(s + copied, n - copied);
    return out;
}

// True when the request line asks for the cloud's token ("POST …/auth HTTP/1.1").
bool IsTokenRequest(const QByteArray& request) {
    const qsizetype lineEnd = request.indexOf('\n');
    const QByteArray line = request.left(lineEnd < 0 ? request.size() : lineEnd).trimmed();
    const QList<QByteArray> words = line.split(' ');
    if (words.size() < 2) return false;
    QByteArray target = words[1];
    const qsizetype query = target.indexOf('?');
    if (query >= 0) target.truncate(query);
    return target.endsWith("/auth");
}

// Length of the valid UTF-8 sequence at p (at most `left` bytes), or 0.
int Utf8Length(const unsigned char* p, qsizetype left) {
    std::size_t next = 0;
    const std::string_view text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(left));
    return NextUtf8(text, next) ? static_cast<int>(next) : 0;
}

// `kept` is the message as the view kept it, before masking: only a message that was cut tells its whole
// size. (The masked text has a length of its own; comparing with it would give a password's length away.)
void PutMessage(nlohmann::ordered_json& line, const char* name, const QByteArray& masked,
                const QByteArray& kept, qint64 total) {
    if (IsValidUtf8(std::string_view(masked.constData(), static_cast<size_t>(masked.size()))))
        line[name] = masked.toStdString();
    else
        line[std::string(name) + "Base64"] = masked.toBase64().toStdString();
    if (total > kept.size()) line[std::string(name) + "Bytes"] = total;
}

}  // namespace

TKeptActivity KeepForView(TActivity activity) {
    TKeptActivity kept;
    kept.requestBytes = activity.request.size();
    kept.replyBytes = activity.reply.size();
    if (kept.requestBytes > kActivityKeptBytes) activity.request.truncate(kActivityKeptBytes);
    if (kept.replyBytes > kActivityKeptBytes) activity.reply.truncate(kActivityKeptBytes);
    // The event's texts come from peers too (an error text, a peer's address): one line, bounded.
    for (QString* text : {&activity.source, &activity.target, &activity.outcome}) {
        if (text->size() > 500) *text = text->left(500) + QStringLiteral("…");
        text->replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
    }
    kept.event = std::move(activity);
    return kept;
}

TMaskedExchange MaskSecrets(const QByteArray& request, const QByteArray& reply) {
    return {MaskMessage(request, false), MaskMessage(reply, IsTokenRequest(request))};
}

QString ShownText(const QByteArray& bytes, qint64 totalBytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype limit = qMin(bytes.size(), kActivityKeptBytes);
    QString text;
    QByteArray run;  // valid UTF-8 not yet decoded
    auto flush = [&] {
        text += QString::fromUtf8(run);
        run.clear();
    };
    qsizetype i = 0;
    while (i < limit) {
        const unsigned char c = p[i];
        // A character cut by the bound, or by the end of what was kept of a longer message, is left off.
        if (c >= 0x80 && i + Utf8LeadLength(c) > limit && (limit < bytes.size() || totalBytes > limit)) break;
        const int length = Utf8Length(p + i, limit - i);
        if (length == 1 && c == '\r' && i + 1 < limit && p[i + 1] == '\n') {
            ++i;  // CR LF shows as one line break
            continue;
        }
        if (length == 0 || (length == 1 && ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F))) {
            flush();
            text += QStringLiteral("\\x") + QLatin1Char(HexDigitUpper(c >> 4)) +
                    QLatin1Char(HexDigitUpper(c & 0xF));
            ++i;
            continue;
        }
        run.append(reinterpret_cast<const char*>(p + i), length);
        i += length;
    }
    flush();
    const qint64 total = qMax<qint64>(totalBytes, bytes.size());
    if (total > i) text += CutMark(total);
    return text;
}

QByteArray PrettyJsonMessage(const QByteArray& message) {
    qsizetype bodyStart = message.indexOf("\r\n\r\n");
    if (bodyStart >= 0) bodyStart += 4;
    if (bodyStart < 0) bodyStart = 0;
    const QByteArray body = message.mid(bodyStart);
    const QByteArray trimmed = body.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kActivityKeptBytes) return message;
    if (trimmed.front() != '{' && trimmed.front() != '[') return message;
    const std::string_view text(trimmed.constData(), static_cast<size_t>(trimmed.size()));
    // ordered: the members stay in the order the peer sent them
    nlohmann::ordered_json value;
    if (ParseBounded(text, kPrettyJsonMaxDepth, value) != TJsonParse::Parsed) return message;
    const std::string pretty = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return message.left(bodyStart) + QByteArray::fromStdString(pretty);
}

QString ActivityClockText(qint64 msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).time().toString(QStringLiteral("hh:mm:ss.zzz"));
}

QString ActivityIsoTime(qint64 msSinceEpoch) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
    const int offset = local.offsetFromUtc();
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const int minutes = qAbs(offset) / 60;
    text += QStringLiteral("%1%2:%3")
                .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return text;
}

QByteArray ActivityJsonLine(const TActivity& activity, qint64 requestBytes, qint64 replyBytes) {
    const TMaskedExchange masked = MaskSecrets(activity.request, activity.reply);
    nlohmann::ordered_json line;
    line["time"] = ActivityIsoTime(activity.startedMs).toStdString();
    line["source"] = activity.source.toStdString();
    line["target"] = activity.target.toStdString();
    if (activity.durationMs >= 0)
        line["durationMs"] = activity.durationMs;
    else
        line["durationMs"] = nullptr;
    line["outcome"] = activity.outcome.toStdString();
    PutMessage(line, "request", masked.request, activity.request, requestBytes);
    PutMessage(line, "reply", masked.reply, activity.reply, replyBytes);
    return QByteArray::fromStdString(
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

namespace {

// A message member of a journal line: "name" as text or "nameBase64"; absent is empty. False when it is
// there but of the wrong type.
bool ReadMessage(const nlohmann::json& line, const std::string& name, QByteArray& bytes) {
    if (const auto text = line.find(name); text != line.end()) {
        if (!text->is_string()) return false;
        bytes = QByteArray::fromStdString(text->get<std::string>());
    } else if (const auto coded = line.find(name + "Base64"); coded != line.end()) {
        if (!coded->is_string()) return false;
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray::fromStdString(coded->get<std::string>()), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return false;
        bytes = *decoded;
    }
    return true;
}

}  // namespace

std::optional<TKeptActivity> ActivityFromJsonLine(const QByteArray& text) {
    const nlohmann::json line =
        nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!line.is_object()) return std::nullopt;
    for (const char* member : {"time", "source", "target", "outcome"})
        if (!line.contains(member) || !line[member].is_string()) return std::nullopt;
    const QDateTime time =
        QDateTime::fromString(QString::fromStdString(line["time"].get<std::string>()), Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    TActivity a;
    a.startedMs = time.toMSecsSinceEpoch();
    a.source = QString::fromStdString(line["source"].get<std::string>());
    a.target = QString::fromStdString(line["target"].get<std::string>());
    a.outcome = QString::fromStdString(line["outcome"].get<std::string>());
    const auto duration = line.find("durationMs");
    if (duration == line.end() || !(duration->is_null() || duration->is_number_integer()))
        return std::nullopt;
    a.durationMs = duration->is_null() ? -1 : duration->get<qint64>();
    if (!ReadMessage(line, "request", a.request) || !ReadMessage(line, "reply", a.reply)) return std::nullopt;
    const auto whole = [&line](const char* name, qint64 kept) {
        const auto it = line.find(name);
        return it != line.end() && it->is_number_integer() ? std::max(kept, it->get<qint64>()) : kept;
    };
    const qint64 requestBytes = whole("requestBytes", a.request.size());
    const qint64 replyBytes = whole("replyBytes", a.reply.size());
    TKeptActivity kept = KeepForView(std::move(a));
    kept.requestBytes = std::max(kept.requestBytes, requestBytes);
    kept.replyBytes = std::max(kept.replyBytes, replyBytes);
    kept.fromJournal = true;
    return kept;
}

std::optional<TSplitRequest> SplitHttpRequest(const QByteArray& request) {
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    if (headEnd < 0) return std::nullopt;
    const QList<QByteArray> lines = request.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/") || !first[1].startsWith('/')) return std::nullopt;
    TSplitRequest parts;
    parts.method = first[0];
    parts.target = first[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) return std::nullopt;
        parts.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    parts.body = request.mid(headEnd + 4);
    return parts;
}

namespace {

// The environment variable that stands for the secret field `name`, or empty for any other field.
QString SecretVariable(const QByteArray& name) {
    const QByteArray lower = name.toLower();
    if (lower == "pass" || lower == "oldpass") return QStringLiteral("VANTOR_PASS");
    if (lower == "newpass") return QStringLiteral("VANTOR_NEW_PASS");
    if (lower == "token") return QStringLiteral("VANTOR_TOKEN");
    if (lower == "appsecret") return QStringLiteral("VANTOR_APP_SECRET");
    return {};
}

// Text for the inside of a double-quoted shell word.
QString DoubleQuoted(const QByteArray& bytes) {
    QString out;
    for (const QChar c : QString::fromUtf8(bytes)) {
        if (c == u'"' || c == u'\\' || c == u'$' || c == u'`') out += u'\\';
        out += c;
    }
    return out;
}

// curl's words for "name=value&…": each pair as it is (--data-raw), a secret one from its variable, which
// curl encodes for the form (--data-urlencode).
QStringList DataWords(const QByteArray& pairs, bool showSecrets) {
    QStringList words;
    for (const QByteArray& pair : pairs.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QString variable = showSecrets || eq < 0 ? QString() : SecretVariable(pair.left(eq));
        if (variable.isEmpty())
            words << QStringLiteral("--data-raw") << u'"' + DoubleQuoted(pair) + u'"';
        else
            words << QStringLiteral("--data-urlencode")
                  << u'"' + DoubleQuoted(pair.left(eq + 1)) + "${" + variable + "}\"";
    }
    return words;
}

QString SingleQuoted(const QByteArray& bytes) {
    return u'\'' + QString::fromUtf8(bytes).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

}  // namespace

QString CurlCommand(const QByteArray& request, const QString& hostPort, bool showSecrets) {
    const std::optional<TSplitRequest> parts = SplitHttpRequest(request);
    if (!parts) return {};
    QByteArray path = parts->target, query;
    if (const qsizetype q = path.indexOf('?'); q >= 0) {
        query = path.mid(q + 1);
        path = path.left(q);
    }
    QStringList words = {QStringLiteral("curl"), QStringLiteral("--http1.1"), QStringLiteral("-sS")};
    // A query goes by -G, so that its secrets can come from the environment, encoded by curl.
    const bool byQuery = parts->method == "GET" && !query.isEmpty();
    words << (byQuery ? QStringLiteral("-G") : QStringLiteral("-X ") + QString::fromLatin1(parts->method));
    bool form = false;
    for (const auto& [name, value] : parts->headers) {
        const QByteArray lower = name.toLower();
        // curl writes these itself, from the URL and the body.
        if (lower == "host" || lower == "content-length" || lower == "transfer-encoding") continue;
        if (lower == "content-type" && value.startsWith("application/x-www-form-urlencoded")) form = true;
        words << QStringLiteral("-H") << SingleQuoted(name + ": " + value);
    }
    if (byQuery)
        words << DataWords(query, showSecrets);
    else if (form && !parts->body.isEmpty())
        words << DataWords(parts->body, showSecrets);
    else if (!parts->body.isEmpty())
        words << QStringLiteral("--data-binary") << u'"' + DoubleQuoted(parts->body) + u'"';
    QString url = "http://" + DoubleQuoted(hostPort.toUtf8() + path);
    if (!byQuery && !query.isEmpty()) url += u'?' + DoubleQuoted(query);
    words << u'"' + url + u'"';
    return words.join(u' ');
}

namespace {

QString MessageText(const QByteArray& bytes, qint64 total, bool whole, bool pretty) {
    // Only a whole body can be indented; a cut one shows as it came, with the size it had.
    if (!whole) return ShownText(bytes, total);
    const QByteArray shown = pretty ? PrettyJsonMessage(bytes) : bytes;
    return ShownText(shown, shown.size());
}

}  // namespace

TShownExchange ShownExchange(const TKeptActivity& kept, bool showSecrets, bool pretty) {
    const TActivity& a = kept.event;
    // Masks that depend on the request (the token in the reply to "…/auth") are settled on the pair.
    const TMaskedExchange masked =
        showSecrets ? TMaskedExchange{a.request, a.reply} : MaskSecrets(a.request, a.reply);
    return {MessageText(masked.request, kept.requestBytes, kept.requestBytes == a.request.size(), pretty),
            MessageText(masked.reply, kept.replyBytes, kept.replyBytes == a.reply.size(), pretty)};
}

quint64 NextActivityId() {
    static std::atomic<quint64> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace vantor
